#pragma once

#include "vexlo/Export.h"
#include "vexlo/ImageHeader.h"

extern "C" {
// Fills the header from the header block ("QZ_BEGIN" ... "QZ_END$$") of the
// image file at the path: the file name (the text after the path's last
// backslash) and size from the file, six texts from the block, the feature
// description from Key2Desc.ini. 1 when the block was found and read, else 0
// with the header filled as far as the reader got.
//
// Values longer than their field are cut to it, and a block is read from its
// first 4096 bytes. Calls share one static buffer and must not overlap.
VEXLO_EXPORT int ParseKelImageHdr(const char* pszImagePath, _IMAGEHEADER* pHeader);
}
