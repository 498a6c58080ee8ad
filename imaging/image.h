// The host's services around the filter plugin: starting it, the probe,
// the load with its row callback, and the save with the prepare, row and
// cleanup services, for the host's 1-bit bitmaps (bitmap.h). Result texts
// are in results.h.
#ifndef IMAGING_IMAGE_H
#define IMAGING_IMAGE_H

#include <cstdint>
#include <string>

#include "bitmap.h"
#include "files.h"
#include "header.h"
#include "plugin.h"
#include "snapshot.h"

// Loads the plugin as the kernel does and calls its load hook. On failure
// returns false with a message in *error and nothing loaded.
bool imgStartPlugin(const std::string& path, FilterPlugin* plugin, std::string* error);

// What the probe says about a file.
struct ImgProbe {
  int32_t width;
  int32_t height;
  uint32_t bitsPerPixel;
  uint64_t imageSize;
  int openError;  // the system's error number when the kernel could not open the file, else 0
};

// Opens path (UTF-8) through the kernel and asks the plugin's probe.
// FLT_ERR_OPEN when the kernel cannot open it; otherwise the probe's result.
int32_t imgProbeFile(const FilterPlugin& plugin, const std::string& path, ImgProbe* probe);

// The host's own result beside the filter's codes: the file was written,
// replaced or resized while the tool read it.
enum : int32_t { IMG_ERR_CHANGED = -100 };

// The plugin's probe of the snapshot, held to what a load needs: one bit
// per pixel (else FLT_ERR_DEPTH), no dimension below 1 (FLT_ERR_FORMAT),
// and the size of the header the host read (else IMG_ERR_CHANGED). A
// refusal of a file that changed meanwhile is IMG_ERR_CHANGED too: the
// plugin saw another file than the host.
int32_t imgProbeSnapshot(const FilterPlugin& plugin, const FioSnapshot& snapshot, const ImgHeader& header,
                         ImgProbe* probe);

// Saves a 1-bit bitmap to path through the plugin. Palette index 0 decides
// the polarity: a light index 0 is written inverted, so that the file's 1
// bits stay the light pixels. FLT_ERR_WRITE also when the finished file is
// not as long as the image needs.
int32_t imgWriteImage(const FilterPlugin& plugin, const std::string& path, ImgBitmap* bitmap);

// Rows passing through a load or a save one at a time, top row first, so
// that a conversion need not hold the image. A row is a bitmap row: the
// width divided by 8 and rounded up, in bytes, leftmost pixel in the most
// significant bit. Returning false stops the load or the save, which then
// returns 0.
typedef bool (*ImgRowSink)(void* context, int32_t y, const uint8_t* row);
typedef bool (*ImgRowSource)(void* context, int32_t y, uint8_t* row);

// The one load: the rows of a snapshot whose header the host has read and
// the plugin's probe has accepted (imgProbeSnapshot), into sink; palette
// gets the two colours that the plugin gave the rows. The sink gets the
// rows as the file stores them, the width divided by 8 and rounded up,
// whatever bytes follow the last row. A file shorter than its header
// promises gives FLT_ERR_READ before the load starts; one that changed
// since the snapshot was taken, IMG_ERR_CHANGED. FLT_ERR_OPEN leaves errno
// as the kernel's open left it.
int32_t imgLoadSnapshotRows(const FilterPlugin& plugin, const FioSnapshot& snapshot, const ImgHeader& header,
                            uint32_t palette[2], ImgRowSink sink, void* context);

// Saves a width x height image whose rows source fills, as imgWriteImage
// saves a bitmap with this palette. held, when given, is the file at path,
// open: the finished length is read from it, with no second open, and with
// writeBack the disk is set writing it as it grows (fioWrittenUpTo), for a
// file that is flushed at its end. FLT_ERR_CREATE leaves errno as the
// kernel's create left it.
int32_t imgSaveRows(const FilterPlugin& plugin, const std::string& path, int32_t width, int32_t height,
                    const uint32_t palette[2], ImgRowSource source, void* context, int held = FIO_NO_FILE,
                    bool writeBack = false);

#endif
