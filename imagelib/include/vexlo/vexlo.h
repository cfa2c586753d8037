#pragma once

// The image catalogue library: records, catalogue files, the image header
// reader, version strings and the platform-family to device-model map.
#include "vexlo/IDFManager.h"
#include "vexlo/ImageHeader.h"
#include "vexlo/ImageObjList.h"
#include "vexlo/ImageObject.h"
#include "vexlo/KelImageHdr.h"
#include "vexlo/KelVersion.h"
#include "vexlo/PF2DMMapMngr.h"
#include "vexlo/PF2DMMapObject.h"
