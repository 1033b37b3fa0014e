/* Prints the titles and performers that libcdio's CD-TEXT parser finds in a
   file of raw 18-byte CD-TEXT packs: one line per track, 0 for the disc. */
#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 2;
  static uint8_t data[65536];
  size_t n = fread(data, 1, sizeof data, f);
  fclose(f);
  cdtext_t* t = cdtext_init();
  if (!t || cdtext_data_init(t, data, n) != 0) {
    fprintf(stderr, "packs refused\n");
    return 1;
  }
  int last = cdtext_get_last_track(t);
  for (int i = 0; i <= last; ++i) {
    const char* title = cdtext_get_const(t, CDTEXT_FIELD_TITLE, (track_t)i);
    const char* performer = cdtext_get_const(t, CDTEXT_FIELD_PERFORMER, (track_t)i);
    printf("%d|%s|%s\n", i, title ? title : "", performer ? performer : "");
  }
  cdtext_destroy(t);
  return 0;
}
