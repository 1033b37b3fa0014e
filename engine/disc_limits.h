// Limits of an audio CD that the engine and its hosts share.
#pragma once

constexpr int DISC_MAX_TRACKS = 99;
