// Internal records of the compact encoder (writer/cenc only).
#pragma once

#include <cstdint>
#include <vector>

#include "writer/cenc/cenc.h"

namespace cenc {

constexpr int kLines = 576;
constexpr int kFifoPairs = 1872;
constexpr int kFifoMirror = 720;

struct BandParams {
  int count = 0;       // 22 long, 13 short
  int n = 0;           // bands that start below the low-pass line
  int start[23] = {};
  int lowpassLine = 0;
  float z[22] = {};    // Bark of each band
  float up[22] = {}, down[22] = {};
  float ath[22] = {};
  float cap = 0;
  int windows = 1;
};

struct AttackState {
  int blockType = 0;
  int wish = 0;
  int prevAttack = 0;
  float energy[6] = {};
  float hpX = 0, hpY = 0;
};

struct ChannelResult {
  int blockType = 0;
  int windows = 1;
  int bandCount = 0;   // long: 22; short: 13 x 3
  int n = 0;           // long: n; short: n x 3
  int start[40] = {};  // band starts; short: band-window pieces
  int width[39] = {};
  float energy[39] = {};
  float msEnergy[2][39] = {};
  float thr[39] = {};
  alignas(16) float lines[kLines] = {};
};

struct AnalysisResult {
  int midSide = 0;
  int intensity = 0;
  int isPos[39] = {};          // channel 1 positions per band-window
  int firstIs[3] = {};
  int nWin[3] = {};
  ChannelResult ch[2];
};

struct StereoWidth {
  float index = 1.6f;
  float history[10] = {};
  int historyCount = 0;
  double mid = 0, side = 0;
  float a[17] = {}, b[17] = {};
};

struct Analysis {
  int channels = 1;
  int version = 0;
  int rate = 0;
  BandParams longBands, shortBands;
  int midSideEnabled = 0;
  int intensityEnabled = 0;
  std::vector<float> fifo;     // (kFifoPairs + kFifoMirror) x 2
  int writePos = 144;
  int readPos = 0;
  AttackState attack[2];
  float hist[2][1024] = {};
  int histPos[2] = {};
  float subband[2][32][36] = {};
  float kept[2][3][22] = {};   // pre-echo thresholds per window
  int prevIs[39] = {};
  int prevMs = 0;
  int frameMs = 0;
};

struct Granule {
  struct Ch {
    int ix[kLines];
    int sf[39];
    int gain;
    int subGain[3];
    int sfScale;
    int sfCompress;
    int slen[4];
    int partSize[4];
    int part23;
    int part2;
    int preflag;
    int blockType;
    int bigValues;
    int count1;
    int count1Table;
    int region0, region1;
    int tableSelect[3];
    int regionEnd[3];  // lines
  } ch[2];
  int bits = 0;
};

struct BitStream {
  std::vector<uint8_t> buf;   // ring of bytes
  uint64_t written = 0;       // bits
  uint64_t read = 0;          // bits
  void Put(uint32_t value, int n);
  uint64_t Held() const { return written - read; }
  int GetByte();
};

struct QueuedFrame {
  int sideBits;
  int slotBits;
};

struct Formatter {
  int mode = 1;
  int bitrate = 0, rate = 0, crc = 0, priv = 0, copyright = 0, original = 0;
  int channels = 2, version = 0, sfIndex = 0, granules = 2;
  int sideInfoBits = 0, headerBits = 32, crcBits = 0, sideBits = 0;
  int resvBytes = 0;
  BitStream side, main;
  QueuedFrame queue[64];
  int head = 0, tail = 0;
  int32_t emitted[1 + 64] = {};
};

struct RateControl {
  double peMin = 0, peMax = 0;
  double lastTarget = 0, lastBits = 0, correction = 1.0;
  float rLong[22] = {}, rShort[13] = {};
};

struct Quantiser {
  int version = 0;
  int meanFrame = 0;
  int largest = 0;
  int channels = 1;
  int level = 0;        // reservoir bits
  RateControl rc;
  int regionSearch = 0;
  int meanGranule = 0;
  int balance = 0;
  double vbrConst = 0;
  int vbr = 0;
  int lastSteps = 0;
};

// Analysis (filterbank, block switching, masking, stereo decisions).
int InitAnalysis(Analysis* a, int rate, int bitrate, int channels, float lowpass, int noIntensity);
void PushSamples(Analysis* a, const float* pairs, int count);
float* AnalysisInput(Analysis* a);
void AnalyseGranule(Analysis* a, int granuleIndex, AnalysisResult* r);
void InitStereoWidth(StereoWidth* w);
void ApplyStereoWidth(StereoWidth* w, float* pairs, int count);
void UpdateStereoWidth(const AnalysisResult* r, StereoWidth* w, int channels);

// Quantiser and rate control.
struct QuantiserSetup {
  int channels, version, largest, meanFrame, meanGranule;
  double lowpassValue;
  int vbrQuality, bitratePerChannel, levelFlag, vbr;
};
void InitQuantiser(Quantiser* q, const QuantiserSetup& s);
void QuantiseGranule(Quantiser* q, AnalysisResult* r, Granule* g, int frameGranuleUsedBits, int hardLimit);

// Formatter and Huffman coding.
int InitFormatter(Formatter* f, int mode, int bitrate, int rate, int crc, int priv, int copyright, int original);
int FormatFrame(Formatter* f, Granule* granules, int bitrateIndex, int padding, int modeExt);
// Releases queued frames into out while they fit (all = flush: missing
// main data is zero-filled). Returns bytes written; *stuck is set when a
// frame stays queued for lack of room.
int ReleaseFrames(Formatter* f, uint8_t* out, int outSize, bool all, bool* stuck);
// Huffman bits of the pairs [begin, end) with table t (linbits included).
int CountPairs(const int* ix, int begin, int end, int table);
int CountQuads(const int* ix, int begin, int end, int table);
// Best table for the pairs [begin, end): returns table, *bits its bits.
int ChooseTable(const int* ix, int begin, int end, int* bits);

int VersionOf(int rate);
int SfbRateIndex(int rate);

}  // namespace cenc
