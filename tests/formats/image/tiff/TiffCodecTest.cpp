// The TIFF strip codecs and container on crafted data.
#include <gtest/gtest.h>

#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffCodecs.h"
