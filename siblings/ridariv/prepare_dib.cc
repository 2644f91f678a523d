/*
 * Forwards to NewDIBBlock and hands its result back unchanged.
 */
#include "ridariv/dib_block.h"
#include "ridariv/ridariv.h"

void* CPictureLibrary::PrepareDIB(int width, int height) {
  return ridariv::NewDIBBlock(width, height);
}
