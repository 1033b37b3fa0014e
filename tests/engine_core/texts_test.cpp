// Texts the engine hands its host: UTF-8 made ISO 8859-1 for CD-TEXT, and
// thrown records and drive senses in words.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/text_util.h"
#include "engine/engine.h"

namespace {

TEST(Latin1FromUtf8, KeepsWhatLatin1HoldsAndMarksTheRest) {
  struct Case {
    const char* utf8;
    const char* latin1;
  };
  const Case cases[] = {
      {"Plain ASCII 123", "Plain ASCII 123"},
      {"Caf\xC3\xA9 No\xC3\xABl", "Caf\xE9 No\xEBl"},
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},             // the ends of the Latin-1 range
      {"\xC4\x80 \xE2\x82\xAC \xE2\x98\x83", "? ? ?"},  // U+0100, euro sign, snowman
      {"\xF0\x9F\x8E\xB5!", "?!"},                  // four bytes, one character
      {"a\x80z", "a?z"},                            // a stray continuation byte
      {"a\xC3", "a?"},                              // a cut sequence at the end
      {"\xC3(", "?("},                              // a lead without its continuation
      {"\xC0\xAF", "?"},                            // an overlong form
      {"\xED\xA0\x80x", "?x"},                      // a surrogate
      {"\xFF\xFE", "??"},                           // no lead byte at all
  };
  for (const Case& c : cases) EXPECT_EQ(Latin1FromUtf8(c.utf8), c.latin1) << c.utf8;
}

TEST(EngineErrorText, CommandFailuresNameTheCommandAndTheSense) {
  MSGVEC write{};
  write.code = ERR_COMMAND_FAILED;
  write.argc = 4;
  write.args[0] = reinterpret_cast<intptr_t>("WRITE");
  write.args[1] = 1;
  write.args[2] = 2;
  write.args[3] = 0;
  write.innerCode = -40;
  write.innerArgc = 6;
  const intptr_t status[6] = {4, 0, 2, 3, 0x0C, 0};
  for (int i = 0; i < 6; ++i) write.innerArgs[i] = status[i];
  EXPECT_EQ(EngineErrorText(&write),
            "'WRITE' command failed on device 1:2:0: Read/Write error or bad medium detected "
            "(04h 00h 02h 03h 0Ch 00h) (sense 3/0C/00: medium error, write error)");

  MSGVEC plain{};
  plain.code = ERR_DISC_NOT_WRITABLE;
  EXPECT_EQ(EngineErrorText(&plain), "Disc is not writable");
  MSGVEC unknown{};
  unknown.code = -9999;
  EXPECT_EQ(EngineErrorText(&unknown), "Error -9999");
  MSGVEC file{};
  file.code = ERR_CREATE_FILE;
  file.argc = 1;
  file.args[0] = reinterpret_cast<intptr_t>("/no/such/out.wav");
  EXPECT_EQ(EngineErrorText(&file), "Unable to create file \"/no/such/out.wav\"");
}

TEST(SenseInWords, KnownAndUnknownSenses) {
  struct Case {
    uint8_t key, asc, ascq;
    const char* words;
  };
  const Case cases[] = {
      {2, 0x3A, 0x00, "sense 2/3A/00: not ready, medium not present"},
      {2, 0x3A, 0x02, "sense 2/3A/02: not ready, medium not present, tray open"},
      {5, 0x20, 0x00, "sense 5/20/00: illegal request, invalid command operation code"},
      {5, 0x30, 0x05, "sense 5/30/05: illegal request, cannot write medium, incompatible format"},
      {4, 0x99, 0x01, "sense 4/99/01: hardware error"},
  };
  for (const Case& c : cases) EXPECT_EQ(SenseInWords(c.key, c.asc, c.ascq), c.words);
}

}  // namespace
