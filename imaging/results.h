// The filter's result codes in words, for messages.
#ifndef IMAGING_RESULTS_H
#define IMAGING_RESULTS_H

#include <cstdint>
#include <string>

// A result code by name ("FLT_ERR_FORMAT") and in words.
std::string imgResultName(int32_t result);
const char* imgResultText(int32_t result);

#endif
