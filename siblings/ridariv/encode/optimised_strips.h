// Optimised baseline output in strips on the worker pool, in two passes:
// each strip encoded with the standard tables and its symbols counted from
// its coefficients; then, with one set of tables made from all the counts,
// each strip encoded anew from its coefficients and written in order. The
// strips' first JPEGs are kept between the passes (a few bytes a pixel
// fewer than libjpeg's own optimisation, which keeps every coefficient of
// the image).
#ifndef RIDARIV_OPTIMISED_STRIPS_H
#define RIDARIV_OPTIMISED_STRIPS_H

#include "ridariv/encode/jpeg_settings.h"
#include "ridariv/row_source.h"

namespace ridariv {

// Writes the optimised JPEG of `source`'s `bands` strips to `fd` on the
// calling thread and up to `helpers` of the pool's. Results as
// EncodeOnOneThread's.
int EncodeOptimisedInStrips(RowSource* source, const EncodeSettings& settings, int fd, int bands,
                            int helpers);

}  // namespace ridariv

#endif  // RIDARIV_OPTIMISED_STRIPS_H
