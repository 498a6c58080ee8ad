// Native decoding and encoding: libspng for PNG (loaded on the first use),
// libjpeg for JPEG.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include "pic_internal.h"
#include "pic_spng.h"

namespace {

// The caller's input, the already-read prefix first.
struct Input {
  // Once ended or failed is set, read is not called again, so a reader that has given out is not
  // asked twice. ended may already be true at the start, when the prefix holds the whole input.
  PicReadFn read;
  void* user;
  const uint8_t* prefix;
  size_t prefixLength;
  bool ended;
  bool failed;

  // Fills up to n bytes; fewer only at the end or on a read error.
  size_t get(void* buf, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    // The prefix is served first and moved along as it goes. With 8 prefix bytes left and n of 20,
    // 8 are copied here and the loop below asks read for the other 12.
    if (prefixLength) {
      size_t k = n < prefixLength ? n : prefixLength;
      memcpy(out, prefix, k);
      prefix += k, prefixLength -= k, done = k;
    }
    // read may give less than it was asked for, so the loop goes on until the request is full. The
    // failure value has to be tested before got is added to done, since it is a marker and not a
    // length.
    while (done < n && !ended && !failed) {
      size_t got = read(user, out + done, n - done);
      if (got == PIC_READ_FAILED) failed = true;
      else if (got == 0) ended = true;
      else done += got;
    }
    return done;
  }
};

// What libjpeg reports errors through. base must stay the first member: libjpeg hands back a
// pointer to it, which the callbacks cast to the whole JpegError to reach jump and message.
struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

enum : size_t { kJpegChunk = 64 * 1024 };

// libjpeg's view of the input, with base first for the same cast as in JpegError. It is allocated
// apart from the decoder and must live until the decompressor is destroyed.
struct JpegSource {
  jpeg_source_mgr base;
  Input* input;
  JOCTET buffer[kJpegChunk];
};

}  // namespace

// One open picture, PNG or JPEG. It comes zeroed from calloc, and picPlatformClose relies on that:
// a null pointer or a false jpegStarted means there is nothing to release, so an open that stopped
// halfway is closed the same way as a finished one. The libraries keep pointers into this record,
// so it must not be moved or copied.
struct PicPlatformDecoder {
  PicInfo info;
  Input input;
  PicRowLayout layout;
  uint32_t nextRow;
  // Bytes of a row as the library delivers it, before picConvertRow; for an interlaced PNG it is
  // the step from row to row in image.
  size_t rowBytes;
  uint8_t* row;    // one row as the library gives it
  uint8_t* image;  // the whole picture, interlaced PNG only
  bool failed;
  PicError firstError;
  // PNG
  uint8_t* prefixStore;
  const PicSpngApi* spng;  // set before png
  spng_ctx* png;
  // JPEG
  bool jpegStarted;
  jpeg_decompress_struct jpeg;
  JpegError jpegError;
  JpegSource* jpegSource;
};

namespace {

// ---- PNG ----

int pngRead(spng_ctx*, void* user, void* dest, size_t length) {
  Input* in = static_cast<Input*>(user);
  if (in->get(dest, length) == length) return 0;
  return in->failed ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// Turns a libspng code into a message. The order of the tests matters: a failed read comes first
// because it may surface as some other code, and a broken compressed stream counts as truncation
// when the input has ended, as damage otherwise.
bool pngFail(PicPlatformDecoder* d, int rc, PicError* error) {
  if (d->input.failed) return picFail(error, "PNG: read error");
  if (rc == SPNG_IO_EOF || (d->input.ended && rc == SPNG_EIDAT_STREAM))
    return picFail(error, "PNG: truncated (the file ends early)");
  if (rc == SPNG_ECHUNK_CRC) return picFail(error, "PNG: bad CRC (%s)", d->spng->strerror(rc));
  if (rc == SPNG_EIDAT_STREAM || rc == SPNG_EZLIB)
    return picFail(error, "PNG: damaged compressed image data (%s)", d->spng->strerror(rc));
  return picFail(error, "PNG: %s", d->spng->strerror(rc));
}

// Reads everything up to the image data and settles the row layout. A plain picture is left ready
// for row by row decoding; an interlaced one is decoded completely here, so its damage shows at
// open and not at a later row.
bool openPng(PicPlatformDecoder* d, const PicLimits& limits, PicError* error) {
  d->spng = picSpng(error);
  if (!d->spng) return false;
  d->png = d->spng->ctx_new(0);
  if (!d->png) return picFail(error, "PNG: out of memory");
  // Ancillary chunks are held in memory: keep them to a sane total.
  size_t chunkSize, cacheSize;
  // The limits are set as a pair, so the current ones are fetched first to keep the size allowed
  // for a single chunk and change just the total, to 64 MiB.
  d->spng->get_chunk_limits(d->png, &chunkSize, &cacheSize);
  d->spng->set_chunk_limits(d->png, chunkSize, 64u << 20);
  d->spng->set_png_stream(d->png, pngRead, &d->input);
  spng_ihdr ihdr;
  // The header alone is read at this point, so the pixel limit is applied before any memory is
  // taken for the picture.
  int rc = d->spng->get_ihdr(d->png, &ihdr);
  if (rc) return pngFail(d, rc, error);
  if (!picCheckPixels(limits, ihdr.width, ihdr.height, "PNG", error)) return false;

  PicInfo& info = d->info;
  info.width = ihdr.width, info.height = ihdr.height;
  info.interlaced = ihdr.interlace_method != 0;
  // The whole picture as stored: what libspng keeps for deinterlacing.
  uint64_t bitsPerPixel = ihdr.bit_depth * uint64_t(picPngChannels(ihdr.color_type, false) - (ihdr.color_type == 3 ? 2 : 0));
  // Rounded up to whole bytes, as PNG pads each row: 10 pixels of 1 bit give (10 + 7) / 8 = 2
  // bytes. The product is made in 64 bits so that a wide row of 16-bit RGBA does not overflow.
  d->rowBytes = size_t((uint64_t(ihdr.width) * bitsPerPixel + 7) / 8);
  // libspng hands out interlaced rows pass by pass: take the whole picture.
  // It deinterlaces packed 1, 2 and 4-bit rows wrongly: those come as bytes.
  int fmt = SPNG_FMT_PNG;
  if (info.interlaced && ihdr.bit_depth < 8)
    fmt = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? SPNG_FMT_RGBA8 : SPNG_FMT_G8;
  if (info.interlaced) {
    size_t size = 0;
    rc = d->spng->decoded_image_size(d->png, fmt, &size);
    if (rc) return pngFail(d, rc, error);
    info.bufferBytes = size;
    if (!picCheckBuffer(limits, info.bufferBytes, "PNG (interlaced)", error)) return false;
    // Replaces the packed size computed above, since the format may have widened the samples. An
    // interlaced 2-bit grey row of 10 pixels is 3 bytes packed but 10 bytes here.
    d->rowBytes = size / ihdr.height;
    d->image = static_cast<uint8_t*>(malloc(size));
    if (!d->image) return picFail(error, "PNG: out of memory for %zu bytes", size);
    rc = d->spng->decode_image(d->png, d->image, size, fmt, fmt == SPNG_FMT_RGBA8 ? SPNG_DECODE_TRNS : 0);
    // Reading on to the end chunk finds damage behind the image data now, as picPlatformReadRow
    // does after the last row of a plain picture.
    if (!rc) rc = d->spng->decode_chunks(d->png);
  } else {
    // No pixels are decoded yet: with a null buffer and the progressive flag this prepares libspng
    // for the decode_row calls. The chunks ahead of the image data have been read by then, which
    // the palette and tRNS queries below need.
    rc = d->spng->decode_image(d->png, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
  }
  if (rc) return pngFail(d, rc, error);

  PicRowLayout& L = d->layout;
  L.bits = ihdr.bit_depth;
  spng_trns trns;
  bool hasTrns = d->spng->get_trns(d->png, &trns) == 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: L.channels = 1; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: L.channels = 3; break;
    case SPNG_COLOR_TYPE_INDEXED: L.channels = 1; break;
    // PNG allows no tRNS beside a full alpha channel, so for the two alpha types it is dropped and
    // cannot set a key colour.
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: L.channels = 2; hasTrns = false; break;
    default: L.channels = 4; hasTrns = false; break;
  }
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte;
    if (d->spng->get_plte(d->png, &plte)) return picFail(error, "PNG: palette picture without a palette");
    uint8_t rgb[256][3];
    for (unsigned i = 0; i < plte.n_entries; i++)
      rgb[i][0] = plte.entries[i].red, rgb[i][1] = plte.entries[i].green, rgb[i][2] = plte.entries[i].blue;
    L.indexed = true;
    // Without tRNS the alpha count is 0, which makes all the entries opaque.
    picSetPalette(&L, rgb, plte.n_entries, hasTrns ? trns.type3_alpha : nullptr, hasTrns ? trns.n_type3_entries : 0);
    info.bilevel = plte.n_entries == 2;
  } else if (hasTrns) {
    L.key = true;
    L.keyValue[0] = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red;
    L.keyValue[1] = trns.green, L.keyValue[2] = trns.blue;
  }
  info.bilevel = info.bilevel || (ihdr.color_type == 0 && ihdr.bit_depth == 1);
  if (fmt == SPNG_FMT_G8) {
    // Levels come scaled to 8 bits: so must the tRNS level they are matched with.
    L.bits = 8;
    // The factor is 85 for 2 bits and 17 for 4 bits, so a 2-bit tRNS level of 2 becomes 170, the
    // value libspng gives such a pixel in the G8 format.
    L.keyValue[0] = uint16_t(L.keyValue[0] * (255 / ((1u << ihdr.bit_depth) - 1)));
  } else if (fmt == SPNG_FMT_RGBA8) {
    // libspng has already looked up the palette and its alpha here, so the rows must not be
    // treated as indices a second time.
    L.indexed = false, L.channels = 4, L.bits = 8;
  }
  info.channels = picPngChannels(ihdr.color_type, hasTrns);
  info.maxval = ihdr.bit_depth == 16 ? 65535 : 255;
  spng_iccp iccp;
  uint32_t gamma = 0;
  uint8_t intent;
  bool srgbChunk = d->spng->get_srgb(d->png, &intent) == 0;
  bool icc = d->spng->get_iccp(d->png, &iccp) == 0;
  if (d->spng->get_gama_int(d->png, &gamma)) gamma = 0;
  info.srgb = picPngIsSrgb(srgbChunk, icc, gamma);

  // The rows come out of image, so no single row buffer is needed.
  if (info.interlaced) return true;
  d->row = static_cast<uint8_t*>(malloc(d->rowBytes));
  if (!d->row) return picFail(error, "PNG: out of memory");
  return true;
}

// ---- JPEG ----

void jpegErrorExit(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Damaged data is an error, not a warning with made-up pixels; only stray
// bytes between markers, common from some cameras, pass.
void jpegMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning about corrupt data and 0 or more for trace messages, which are
  // dropped.
  if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) jpegErrorExit(cinfo);
}

// Nothing to prepare: the source comes zeroed, so bytes_in_buffer is 0 and libjpeg's first need
// for data calls jpegFill.
void jpegInitSource(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr cinfo) {
  JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
  size_t got = s->input->get(s->buffer, kJpegChunk);
  // A short read is still passed on as data; the error comes when nothing at all is left. It jumps
  // out instead of returning, so no made-up end marker is fed to the decoder.
  if (got == 0) {
    JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
    snprintf(e->message, sizeof e->message, "%s", s->input->failed ? "read error" : "truncated (the file ends early)");
    longjmp(e->jump, 1);
  }
  s->base.next_input_byte = s->buffer;
  s->base.bytes_in_buffer = got;
  return TRUE;
}

// Skips may run past the buffer. With 65536 bytes buffered, a skip of 100000 drops them all,
// refills and steps over 34464 more. The loop cannot spin at the end of the input, because
// jpegFill then jumps out.
void jpegSkip(j_decompress_ptr cinfo, long n) {
  jpeg_source_mgr* src = cinfo->src;
  while (n > long(src->bytes_in_buffer)) {
    n -= long(src->bytes_in_buffer);
    src->bytes_in_buffer = 0;
    jpegFill(cinfo);
  }
  if (n > 0) src->next_input_byte += n, src->bytes_in_buffer -= size_t(n);
}

void jpegTerm(j_decompress_ptr) {}

// Every libjpeg call of the decoder goes through here: a longjmp lands in
// this frame, which owns no C++ objects.
bool openJpeg(PicPlatformDecoder* d, const PicLimits& limits, PicError* error) {
  jpeg_decompress_struct* j = &d->jpeg;
  j->err = jpeg_std_error(&d->jpegError.base);
  d->jpegError.base.error_exit = jpegErrorExit;
  d->jpegError.base.emit_message = jpegMessage;
  // Must be armed before the first libjpeg call that can fail. After a jump this returns false and
  // picPlatformOpen closes the decoder, which frees what had been allocated.
  if (setjmp(d->jpegError.jump)) return picFail(error, "JPEG: %s", d->jpegError.message);
  jpeg_create_decompress(j);
  d->jpegStarted = true;
  d->jpegSource = static_cast<JpegSource*>(calloc(1, sizeof(JpegSource)));
  if (!d->jpegSource) return picFail(error, "JPEG: out of memory");
  d->jpegSource->input = &d->input;
  jpeg_source_mgr* src = &d->jpegSource->base;
  src->init_source = jpegInitSource;
  src->fill_input_buffer = jpegFill;
  src->skip_input_data = jpegSkip;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = jpegTerm;
  j->src = src;
  jpeg_read_header(j, TRUE);
  if (!picCheckPixels(limits, j->image_width, j->image_height, "JPEG", error)) return false;

  PicInfo& info = d->info;
  info.width = j->image_width, info.height = j->image_height;
  info.maxval = 255;
  info.srgb = true;
  PicRowLayout& L = d->layout;
  L.bits = 8;
  switch (j->jpeg_color_space) {
    case JCS_GRAYSCALE:
      j->out_color_space = JCS_GRAYSCALE, L.channels = info.channels = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      // libjpeg gives the stored values; files with Adobe's marker store
      // them inverted (255 is no ink).
      j->out_color_space = JCS_CMYK, L.channels = 4, info.channels = 3;
      L.cmyk = true;
      L.inverted = j->saw_Adobe_marker != 0;
      info.srgb = false;
      break;
    default:
      j->out_color_space = JCS_RGB, L.channels = info.channels = 3;
      break;
  }
  for (jpeg_saved_marker_ptr m = j->marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && !memcmp(m->data, "ICC_PROFILE", 12)) info.srgb = false;
  info.interlaced = j->progressive_mode != 0;
  if (info.interlaced) {
    // All coefficients of the picture: one block of 64 shorts per 8 x 8.
    uint64_t bytes = 0;
    for (int c = 0; c < j->num_components; c++) {
      jpeg_component_info* comp = &j->comp_info[c];
      uint64_t bw = (uint64_t(j->image_width) * comp->h_samp_factor + 8 * j->max_h_samp_factor - 1) /
                    (8 * j->max_h_samp_factor);
      uint64_t bh = (uint64_t(j->image_height) * comp->v_samp_factor + 8 * j->max_v_samp_factor - 1) /
                    (8 * j->max_v_samp_factor);
      // A block or more of padding per direction covers libjpeg's rounding up to whole sampling
      // units. For 100 x 100 with chroma halved both ways, luma has 13 x 13 blocks, counted as 15
      // x 15 x 128 = 28800 bytes, and each chroma part 7 x 7, counted as 8 x 8 x 128 = 8192.
      bytes += (bw + comp->h_samp_factor) * (bh + comp->v_samp_factor) * 64 * sizeof(JCOEF);
    }
    info.bufferBytes = bytes;
    if (!picCheckBuffer(limits, bytes, "JPEG (progressive)", error)) return false;
  }
  // Room for the row buffers beside the coefficients.
  const uint64_t slack = 16u << 20, most = 0x7fffffff;
  // Compared by subtraction so that adding the slack cannot wrap for a huge limit. The cap of
  // 0x7fffffff keeps the value within a long of 32 bits.
  j->mem->max_memory_to_use = long(limits.maxBufferBytes > most - slack ? most : limits.maxBufferBytes + slack);
  // For a progressive file this reads all the scans into the coefficient memory, which is why the
  // buffer check has to come before it.
  jpeg_start_decompress(j);
  d->rowBytes = size_t(j->output_width) * j->output_components;
  d->row = static_cast<uint8_t*>(malloc(d->rowBytes));
  if (!d->row) return picFail(error, "JPEG: out of memory");
  return true;
}

bool readJpegRow(PicPlatformDecoder* d, PicError* error) {
  // Armed anew for each row: the frame openJpeg saved is gone once it returns, and jumping into it
  // would be undefined.
  if (setjmp(d->jpegError.jump)) return picFail(error, "JPEG: %s", d->jpegError.message);
  JSAMPROW rows[1] = {d->row};
  if (jpeg_read_scanlines(&d->jpeg, rows, 1) != 1) return picFail(error, "JPEG: no more rows");
  // Finishing reads on to the end marker, so a file cut behind its last pixels fails on its last
  // row.
  if (d->nextRow + 1 == d->info.height) jpeg_finish_decompress(&d->jpeg);
  return true;
}

}  // namespace

// Takes ownership of start on every path: it is freed here if the decoder cannot be allocated, and
// by picPlatformClose otherwise.
PicPlatformDecoder* picPlatformOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                                    const PicLimits& lim, PicInfo* info, PicError* error) {
  PicPlatformDecoder* d = static_cast<PicPlatformDecoder*>(calloc(1, sizeof(PicPlatformDecoder)));
  if (!d) return free(start), picFail(error, "out of memory"), nullptr;
  d->prefixStore = start;
  d->info.format = picDetect(start, length);
  // The input moves its prefix pointer forward as it reads, so prefixStore keeps the original
  // address for free.
  d->input = Input{read, user, start, length, ended, false};
  bool ok = d->info.format == PIC_FORMAT_PNG ? openPng(d, lim, error) : openJpeg(d, lim, error);
  if (!ok) return picPlatformClose(d), nullptr;
  *info = d->info;
  return d;
}

bool picPlatformReadRow(PicPlatformDecoder* d, uint16_t* out, PicError* error) {
  // A failure is final: the library's state is not usable after it, so later calls repeat the
  // first message.
  if (d->failed) return picFail(error, "%s", d->firstError.message);
  if (d->nextRow >= d->info.height) return picFail(error, "%s: all %u rows are read", picFormatName(d->info.format), d->info.height);
  const uint8_t* row;
  bool ok = true;
  if (d->image) {
    // Widened before the multiplication, since the offset can pass 32 bits in a large picture.
    row = d->image + size_t(d->nextRow) * d->rowBytes;
  } else if (d->png) {
    int rc = d->spng->decode_row(d->png, d->row, d->rowBytes);
    // After the last row the rest of the file, to its end chunk, is checked
    // too: the image data's CRC comes after the data.
    if (rc == SPNG_EOI) rc = d->spng->decode_chunks(d->png);
    if (rc != 0 && rc != SPNG_EOI) ok = pngFail(d, rc, error);
    row = d->row;
  } else {
    ok = readJpegRow(d, error);
    row = d->row;
  }
  if (!ok) {
    d->failed = true;
    if (error) d->firstError = *error;
    return false;
  }
  picConvertRow(d->layout, row, d->info.width, out, d->info.channels);
  d->nextRow++;
  return true;
}

void picPlatformClose(PicPlatformDecoder* d) {
  if (!d) return;
  // The library's state goes before the buffers and the input it points to.
  if (d->png) d->spng->ctx_free(d->png);
  // jpeg_destroy frees every pool; it raises no errors.
  if (d->jpegStarted) jpeg_destroy_decompress(&d->jpeg);
  free(d->jpegSource);
  free(d->row);
  free(d->image);
  free(d->prefixStore);
  free(d);
}

// ---- 1-bit PNG writer ----

struct PicPngWriter {
  const PicSpngApi* spng;  // set before png
  spng_ctx* png;
  PicWriteFn write;
  void* user;
  bool writeFailed;
  bool failed;
  uint32_t width, height, rows;
  size_t rowBytes;
  uint8_t* row;
  PicError firstError;
};

namespace {

int pngWrite(spng_ctx*, void* user, void* src, size_t length) {
  PicPngWriter* w = static_cast<PicPngWriter*>(user);
  // The flag is kept because libspng's code alone would lose the cause; writerFail uses it to
  // report a write error.
  if (!w->write(w->user, src, length)) {
    w->writeFailed = true;
    return SPNG_IO_ERROR;
  }
  return 0;
}

bool writerFail(PicPngWriter* w, int rc, PicError* error) {
  w->failed = true;
  if (w->writeFailed) picFail(&w->firstError, "PNG: write error");
  else picFail(&w->firstError, "PNG: %s", w->spng->strerror(rc));
  return picFail(error, "%s", w->firstError.message);
}

}  // namespace

PicPngWriter* picPngWriterOpen(uint32_t width, uint32_t height, PicWriteFn write, void* user, PicError* error) {
  picClear(error);
  // PNG holds sizes in 31 bits and allows no zero.
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
    return picFail(error, "PNG: cannot write a %u x %u picture", width, height), nullptr;
  PicPngWriter* w = static_cast<PicPngWriter*>(calloc(1, sizeof(PicPngWriter)));
  if (!w) return picFail(error, "PNG: out of memory"), nullptr;
  w->spng = picSpng(error);
  if (!w->spng) return free(w), nullptr;
  w->write = write, w->user = user, w->width = width, w->height = height;
  w->rowBytes = (size_t(width) + 7) / 8;
  w->row = static_cast<uint8_t*>(malloc(w->rowBytes));
  w->png = w->spng->ctx_new(SPNG_CTX_ENCODER);
  if (!w->row || !w->png) {
    picFail(error, "PNG: out of memory");
    // Closed with a null error, so that the message about missing rows does not replace the real
    // cause.
    picPngWriterClose(w, nullptr);
    return nullptr;
  }
  w->spng->set_png_stream(w->png, pngWrite, w);
  // Filters do not pay for 1-bit rows.
  w->spng->set_option(w->png, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
  spng_ihdr ihdr = {width, height, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
  int rc = w->spng->set_ihdr(w->png, &ihdr);
  // Finalize makes libspng write the end chunk after the last row, so closing has nothing left to
  // write.
  if (!rc) rc = w->spng->encode_image(w->png, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (rc) {
    writerFail(w, rc, error);
    picPngWriterClose(w, nullptr);
    return nullptr;
  }
  return w;
}

bool picPngWriterRow(PicPngWriter* w, const uint8_t* bits, PicError* error) {
  if (w->failed) return picFail(error, "%s", w->firstError.message);
  if (w->rows >= w->height) return picFail(error, "PNG: all %u rows are written", w->height);
  memcpy(w->row, bits, w->rowBytes);
  // Clears the padding bits past the width, whatever the caller left there. For a width of 10 the
  // last byte holds 2 pixels, and 0xff00 >> 2 cut to a byte is the mask 0xC0.
  if (w->width % 8) w->row[w->rowBytes - 1] &= uint8_t(0xff00u >> (w->width % 8));
  int rc = w->spng->encode_row(w->png, w->row, w->rowBytes);
  // SPNG_EOI is what the last row returns on success.
  if (rc != 0 && rc != SPNG_EOI) return writerFail(w, rc, error);
  w->rows++;
  return true;
}

// Releases the writer whatever the result. True means that the full height was written without a
// failure; an earlier failure is reported again in place of the row count it caused.
bool picPngWriterClose(PicPngWriter* w, PicError* error) {
  if (!w) return true;
  bool ok = true;
  if (!w->failed && w->rows < w->height)
    ok = picFail(error, "PNG: only %u of %u rows were written", w->rows, w->height);
  else if (w->failed)
    ok = picFail(error, "%s", w->firstError.message);
  if (w->png) w->spng->ctx_free(w->png);
  free(w->row);
  free(w);
  return ok;
}
