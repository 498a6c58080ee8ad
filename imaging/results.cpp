/*
 * Turns a result code into message text through two independent switches, one giving the
 * constant's name and the other a plain phrase. No state is kept, and a code outside the tables
 * gets a fallback instead of an error.
 */
#include "results.h"

#include "image.h"

// Returns a string by value because the fallback is built from the number: 0 has no name here and
// comes out as "result 0".
std::string imgResultName(int32_t result) {
  switch (result) {
    case FLT_OK: return "FLT_OK";
    case FLT_ERR_NOMEM: return "FLT_ERR_NOMEM";
    case FLT_ERR_WRITE: return "FLT_ERR_WRITE";
    case FLT_ERR_READ: return "FLT_ERR_READ";
    case FLT_ERR_NONAME: return "FLT_ERR_NONAME";
    case FLT_ERR_FORMAT: return "FLT_ERR_FORMAT";
    case FLT_ERR_OPEN: return "FLT_ERR_OPEN";
    case FLT_ERR_CREATE: return "FLT_ERR_CREATE";
    case FLT_ERR_DEPTH: return "FLT_ERR_DEPTH";
    case IMG_ERR_CHANGED: return "IMG_ERR_CHANGED";
    default: return "result " + std::to_string(result);
  }
}

// Returns literals only, so the pointer stays valid and must not be freed.
const char* imgResultText(int32_t result) {
  switch (result) {
    case FLT_OK: return "success";
    case FLT_ERR_NOMEM: return "out of memory";
    case FLT_ERR_WRITE: return "the file could not be written completely";
    case FLT_ERR_READ: return "the file ends early or could not be read";
    case FLT_ERR_NONAME: return "no file name was given";
    case FLT_ERR_FORMAT: return "not a WBMP image, or its length does not fit its width and height";
    case FLT_ERR_OPEN: return "the file could not be opened";
    case FLT_ERR_CREATE: return "the file could not be created";
    case FLT_ERR_DEPTH: return "only 1-bit images can be saved";
    case IMG_ERR_CHANGED: return "the file changed while it was read";
    case 0: return "the host stopped the operation";
    default: return "an unknown failure";
  }
}
