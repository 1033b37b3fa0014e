// A module for the loader tests.
extern "C" __attribute__((visibility("default"))) int CvTestModuleAnswer() {
  return CV_TEST_MODULE_ANSWER;
}
