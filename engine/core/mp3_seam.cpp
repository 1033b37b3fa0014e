/*
 * Keeps one process-wide copy of the lent function table, whose address is handed out only while
 * something is registered.
 */
#include "engine/core/mp3_seam.h"

namespace {

Mp3Support g_support;
bool g_registered = false;

}  // namespace

void RegisterMp3Support(const Mp3Support* support) {
  if (support == nullptr) {
    g_registered = false;
    g_support = Mp3Support{};
    return;
  }
  g_support = *support;
  g_registered = true;
}

const Mp3Support* RegisteredMp3Support() { return g_registered ? &g_support : nullptr; }
