/*
 * Rearranges a JPEG's DCT blocks without requantising them. A transform is split into an optional
 * transposition followed by mirrors along the output axes. The workspace request settles the
 * geometry in the shared record, the adjustment step carries size, sampling and tables over to the
 * compressor, and the execute step relies on both to map each output block to its source block.
 * The marker functions work separately: one selects what is kept during reading, the other writes
 * it to the output.
 */
#include "formats/image/jpeg/JpegTransformCore.h"

#include "formats/image/jpeg/JpegEngine.h"

#include <algorithm>
#include <cstring>
#include <jerror.h>

namespace {

// Each turn is a transposition or none, followed by mirrors on the output axes: a quarter turn
// clockwise is a transposition plus a left-right mirror, and a half turn is both mirrors alone.
bool Transposes(int t) { return t == jtTranspose || t == jtTransverse || t == jtRotate90 || t == jtRotate270; }
bool MirrorsX(int t) { return t == jtHorizFlip || t == jtTransverse || t == jtRotate90 || t == jtRotate180; }
bool MirrorsY(int t) { return t == jtVertFlip || t == jtTransverse || t == jtRotate270 || t == jtRotate180; }

JDIMENSION DivRoundUp(JDIMENSION a, JDIMENSION b) { return (a + b - 1) / b; }

}  // namespace

void IEJpegTransformRequestWorkspace(j_decompress_ptr src, TIEJpegTransformRecord& info) {
  info.numComponents = src->num_components;
  if (info.forceGray && ((src->jpeg_color_space == JCS_YCbCr && src->num_components == 3) ||
                         (src->jpeg_color_space == JCS_GRAYSCALE && src->num_components == 1)))
    info.numComponents = 1;
  info.transpose = Transposes(info.transform);

  // With a single component the block grid is 8 by 8 whatever its sampling factors say, so the
  // factors count only for several components.
  int maxH = 1, maxV = 1;
  if (info.numComponents > 1) {
    maxH = src->max_h_samp_factor;
    maxV = src->max_v_samp_factor;
  }
  // 4:2:2 sampling (2 by 1) gives iMCUs of 16 by 8, and of 8 by 16 once transposed.
  info.iMCUWidth = (info.transpose ? maxV : maxH) * DCTSIZE;
  info.iMCUHeight = (info.transpose ? maxH : maxV) * DCTSIZE;
  JDIMENSION w = info.transpose ? src->image_height : src->image_width;
  JDIMENSION h = info.transpose ? src->image_width : src->image_height;
  // Whole iMCUs along each output axis before trimming: the part a mirror moves.
  info.mirrorWidth = w / JDIMENSION(info.iMCUWidth);
  info.mirrorHeight = h / JDIMENSION(info.iMCUHeight);
  info.xCropIMCUs = info.yCropIMCUs = 0;

  if (info.transform == jtCut) {
    // The offset is clamped below the image size first, so that the unsigned w - xo cannot wrap. A
    // requested size of 0 then means the rest of the image.
    JDIMENSION xo = JDIMENSION(std::max(0, info.xOffset)), yo = JDIMENSION(std::max(0, info.yOffset));
    if (xo >= w) xo = w ? w - 1 : 0;
    if (yo >= h) yo = h ? h - 1 : 0;
    JDIMENSION cw = JDIMENSION(std::max(0, info.newWidth)), ch = JDIMENSION(std::max(0, info.newHeight));
    cw = std::min(cw, w - xo);
    ch = std::min(ch, h - yo);
    if (cw == 0) cw = w - xo;
    if (ch == 0) ch = h - yo;
    JDIMENSION mw = JDIMENSION(info.iMCUWidth), mh = JDIMENSION(info.iMCUHeight);
    // The cut starts at the iMCU holding the offset and grows to whole iMCUs. For w = 100, mw =
    // 16, xo = 20 and cw = 30 the start moves to 16 and 4 + 30 rounds up to 3 iMCUs, so the output
    // is 48 wide and covers 16 to 63.
    JDIMENSION fitW = mw * std::min(w / mw, DivRoundUp(xo % mw + cw, mw));
    JDIMENSION fitH = mh * std::min(h / mh, DivRoundUp(yo % mh + ch, mh));
    info.xCropIMCUs = xo / mw;
    info.yCropIMCUs = yo / mh;
    // Never past the image's own edge: the padding blocks there hold no picture.
    w = std::min(fitW ? fitW : cw, w - info.xCropIMCUs * mw);
    h = std::min(fitH ? fitH : ch, h - info.yCropIMCUs * mh);
  } else if (info.trim) {
    // A partial iMCU at the far edge cannot be mirrored to the near edge, so trimming drops it:
    // 100 pixels with 16-pixel iMCUs become 96. An image smaller than one iMCU keeps its size.
    if (MirrorsX(info.transform) && info.mirrorWidth > 0) w = info.mirrorWidth * JDIMENSION(info.iMCUWidth);
    if (MirrorsY(info.transform) && info.mirrorHeight > 0) h = info.mirrorHeight * JDIMENSION(info.iMCUHeight);
  }
  info.outputWidth = w;
  info.outputHeight = h;

  info.workspace = nullptr;
  if (info.transform == jtNone) return;
  info.workspace = static_cast<jvirt_barray_ptr*>(
      (*src->mem->alloc_small)(j_common_ptr(src), JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * size_t(info.numComponents)));
  JDIMENSION wIMCUs = DivRoundUp(w, JDIMENSION(info.iMCUWidth));
  JDIMENSION hIMCUs = DivRoundUp(h, JDIMENSION(info.iMCUHeight));
  for (int ci = 0; ci < info.numComponents; ++ci) {
    jpeg_component_info* comp = src->comp_info + ci;
    int hs = 1, vs = 1;
    if (info.numComponents > 1) {
      hs = info.transpose ? comp->v_samp_factor : comp->h_samp_factor;
      vs = info.transpose ? comp->h_samp_factor : comp->v_samp_factor;
    }
    // The arrays are not pre-zeroed, so the execute step must write each of their blocks,
    // including zeros for padding.
    info.workspace[ci] = (*src->mem->request_virt_barray)(j_common_ptr(src), JPOOL_IMAGE, FALSE, wIMCUs * JDIMENSION(hs),
                                                          hIMCUs * JDIMENSION(vs), JDIMENSION(vs));
  }
}

jvirt_barray_ptr* IEJpegTransformAdjustParameters(j_decompress_ptr, j_compress_ptr dst, jvirt_barray_ptr* srcArrays,
                                                  TIEJpegTransformRecord& info) {
  if (info.forceGray) {
    if (info.numComponents == 1 && dst->num_components == 3 && dst->jpeg_color_space == JCS_YCbCr) {
      // jpeg_set_colorspace resets the table number, so the luminance component's own is put back
      // afterwards.
      int quant = dst->comp_info[0].quant_tbl_no;
      jpeg_set_colorspace(dst, JCS_GRAYSCALE);
      dst->comp_info[0].quant_tbl_no = quant;
    } else if (!(dst->num_components == 1 && dst->jpeg_color_space == JCS_GRAYSCALE)) {
      dst->err->msg_code = JERR_CONVERSION_NOTIMPL;
      (*dst->err->error_exit)(j_common_ptr(dst));
    }
  }
  dst->image_width = info.outputWidth;
  dst->image_height = info.outputHeight;
  if (info.transpose) {
    for (int ci = 0; ci < dst->num_components; ++ci) {
      jpeg_component_info* comp = dst->comp_info + ci;
      std::swap(comp->h_samp_factor, comp->v_samp_factor);
    }
    // Coefficients swap rows and columns, so their divisors must too. Each table slot is done once
    // rather than per component, since components can share a table and a second swap would undo
    // the first.
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
      JQUANT_TBL* q = dst->quant_tbl_ptrs[t];
      if (!q) continue;
      for (int i = 0; i < DCTSIZE; ++i)
        for (int j = 0; j < i; ++j) std::swap(q->quantval[i * DCTSIZE + j], q->quantval[j * DCTSIZE + i]);
    }
  }
  return info.workspace ? info.workspace : srcArrays;
}

void IEJpegTransformExecute(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr* srcArrays,
                            TIEJpegTransformRecord& info) {
  if (!info.workspace) return;
  const bool mirrorX = MirrorsX(info.transform), mirrorY = MirrorsY(info.transform);
  for (int ci = 0; ci < info.numComponents; ++ci) {
    jpeg_component_info* dcomp = dst->comp_info + ci;
    jpeg_component_info* scomp = src->comp_info + ci;
    // This is the sampling after the adjustment step has swapped it, so that step must run first.
    const int hd = info.numComponents > 1 ? dcomp->h_samp_factor : 1;
    const int vd = info.numComponents > 1 ? dcomp->v_samp_factor : 1;
    const JDIMENSION dstW = DivRoundUp(info.outputWidth, JDIMENSION(info.iMCUWidth)) * JDIMENSION(hd);
    const JDIMENSION dstH = DivRoundUp(info.outputHeight, JDIMENSION(info.iMCUHeight)) * JDIMENSION(vd);
    // Source extent in blocks as the array holds it.
    const JDIMENSION srcW = ((scomp->width_in_blocks + JDIMENSION(scomp->h_samp_factor) - 1) /
                             JDIMENSION(scomp->h_samp_factor)) * JDIMENSION(scomp->h_samp_factor);
    const JDIMENSION srcH = ((scomp->height_in_blocks + JDIMENSION(scomp->v_samp_factor) - 1) /
                             JDIMENSION(scomp->v_samp_factor)) * JDIMENSION(scomp->v_samp_factor);
    const JDIMENSION extentX = info.mirrorWidth * JDIMENSION(hd);
    const JDIMENSION extentY = info.mirrorHeight * JDIMENSION(vd);
    const JDIMENSION xCrop = info.xCropIMCUs * JDIMENSION(hd), yCrop = info.yCropIMCUs * JDIMENSION(vd);

    // libjpeg requires the rows of an array that was not pre-zeroed to be first written in
    // ascending order.
    for (JDIMENSION dy = 0; dy < dstH; ++dy) {
      JBLOCKARRAY drow =
          (*src->mem->access_virt_barray)(j_common_ptr(src), info.workspace[ci], dy, 1, TRUE);
      const bool flipY = mirrorY && dy < extentY;
      // Blocks beyond the mirrored extent stay in place and are not negated: with an extent of 12,
      // row 0 takes row 11, but row 12 takes row 12.
      const JDIMENSION my = (flipY ? extentY - 1 - dy : dy) + yCrop;
      JBLOCKARRAY srow = nullptr;
      JDIMENSION srowIndex = 0;
      if (!info.transpose && my < srcH) {
        srow = (*src->mem->access_virt_barray)(j_common_ptr(src), srcArrays[ci], my, 1, FALSE);
        srowIndex = my;
      }
      for (JDIMENSION dx = 0; dx < dstW; ++dx) {
        JCOEFPTR out = drow[0][dx];
        const bool flipX = mirrorX && dx < extentX;
        const JDIMENSION mx = (flipX ? extentX - 1 - dx : dx) + xCrop;
        JCOEFPTR in = nullptr;
        // When transposing, the output column picks the source row, so the row is fetched again
        // whenever mx changes.
        if (info.transpose) {
          if (mx < srcH && my < srcW) {
            if (!srow || srowIndex != mx) {
              srow = (*src->mem->access_virt_barray)(j_common_ptr(src), srcArrays[ci], mx, 1, FALSE);
              srowIndex = mx;
            }
            in = srow[0][my];
          }
        } else if (srow && mx < srcW) {
          in = srow[0][mx];
        }
        if (!in) {
          std::memset(out, 0, sizeof(JBLOCK));
          continue;
        }
        if (!info.transpose && !flipX && !flipY) {
          std::memcpy(out, in, sizeof(JBLOCK));
          continue;
        }
        for (int v = 0; v < DCTSIZE; ++v) {
          for (int u = 0; u < DCTSIZE; ++u) {
            JCOEF c = info.transpose ? in[u * DCTSIZE + v] : in[v * DCTSIZE + u];
            // Mirroring a block negates its odd frequencies along that axis. With both mirrors the
            // signs cancel where u and v are both odd: u = 1, v = 1 keeps its sign, while u = 1, v
            // = 0 is negated.
            if ((flipX && (u & 1)) != (flipY && (v & 1))) c = JCOEF(-c);
            out[v * DCTSIZE + u] = c;
          }
        }
      }
    }
  }
}

// Has to run before jpeg_read_header, since libjpeg discards markers it was not told to save. The
// options are ordered, so copying all includes comments; 0xFFFF keeps each marker at full length.
void IEJpegCopyMarkersSetup(j_decompress_ptr src, int option) {
  if (option >= jcCopyComments) jpeg_save_markers(src, JPEG_COM, 0xFFFF);
  if (option >= jcCopyAll)
    for (int m = 0; m < 16; ++m) jpeg_save_markers(src, JPEG_APP0 + m, 0xFFFF);
}

void IEJpegCopyMarkersExecute(j_decompress_ptr src, j_compress_ptr dst, int option) {
  if (option == jcCopyNone) return;
  for (jpeg_saved_marker_ptr m = src->marker_list; m; m = m->next) {
    // Five bytes take in the zero that ends the JFIF identifier; a shorter APP0 is not compared
    // and is copied.
    if (dst->write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
        std::memcmp(m->data, "JFIF", 5) == 0)
      continue;
    if (dst->write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
        std::memcmp(m->data, "Adobe", 5) == 0)
      continue;
    jpeg_write_marker(dst, m->marker, m->data, m->data_length);
  }
}
