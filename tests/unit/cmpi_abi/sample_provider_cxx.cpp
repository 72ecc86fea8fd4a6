// The same provider source, compiled as C++.
#define SAMPLE_PN SampleCxx
#include "sample_provider.c"
