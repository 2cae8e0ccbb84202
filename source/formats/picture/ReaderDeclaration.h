// The declaration of a reader that overrides only the content test, the
// header read and the load.
#pragma once

#include "formats/picture/PictureGraphic.h"

// Declares a reader class on TPictureClassGraphic from its name alone; the reader's source file
// defines the declared members, and ClassType answers through its ClassInfo. The using line
// matters: without it the memory override of ReadImageProperties would hide the base's stream
// overload. The semicolon is left to the place of use.
#define KTV_DECLARE_PICTURE_READER(Name)                                                   \
  class Name : public TPictureClassGraphic {                                               \
   public:                                                                                 \
    static TGraphicClass ClassInfo();                                                      \
    TGraphicClass ClassType() const override { return ClassInfo(); }                       \
    bool CanLoad(const uint8_t* memory, int64_t size) const override;                      \
    using TPictureClassGraphic::ReadImageProperties;                                       \
    bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) override; \
    void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;      \
  }
