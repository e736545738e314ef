#include "support/QtTestMain.h"

int main(int argc, char** argv) { return ondrelxb::testing::RunWindowedTests(argc, argv); }
