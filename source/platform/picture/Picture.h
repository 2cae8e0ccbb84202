// The picture holder and its process-wide registry of graphic classes: an
// extension names the class that loads a file, the registration made last
// for an extension wins, extensions compare without case.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QImage;
class TStream;

namespace ktv::picture {

// The failures the picture classes raise.
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EInvalidGraphicOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A file that cannot be opened or read (the system's error text).
class EOSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TGraphic;
struct TGraphicClassInfo;
using TGraphicClass = const TGraphicClassInfo*;

// A class: its name, its virtual constructor and the class it derives from.
struct TGraphicClassInfo {
  const char* Name;
  std::unique_ptr<TGraphic> (*Create)();
  TGraphicClass Parent;
};
bool InheritsFrom(TGraphicClass cls, TGraphicClass ancestor);

enum class TProgressStage { psStarting, psRunning, psEnding };
struct TProgressRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, uint8_t percentDone,
                                          bool redrawNow, const TProgressRect& rect, const std::string& message)>;

// A picture element: a decoded image of some class.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual TGraphicClass ClassType() const = 0;
  virtual void LoadFromFile(const std::string& fileName);
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream);
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  // Bits per pixel the picture reports; 0 when it has none.
  virtual int BitsPerPixel() const { return 0; }
  virtual QImage toQImage() const = 0;

  TProgressEvent OnProgress;
  void Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TProgressRect& rect,
                const std::string& message);
};

// The whole file in memory (never mapped: a file truncated by another
// process must not fault the reader). EOSError when it cannot be opened or
// read, and for an empty file.
std::vector<uint8_t> ReadFileBlock(const std::string& fileName);

// The picture holder.
class TPicture {
 public:
  static void RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicClass cls);
  static void UnregisterGraphicClass(TGraphicClass cls);
  static void RegisterClipboardFormat(uint16_t format, TGraphicClass cls);
  // The class of the registration made last for the file's extension.
  static TGraphicClass ClassForFile(const std::string& fileName);
  static TGraphicClass ClassForExtension(const std::string& extension);
  static TGraphicClass ClassForClipboardFormat(uint16_t format);
  struct Registration {
    std::string Extension;
    std::string Description;
    TGraphicClass Class;
  };
  static std::vector<Registration> Registrations();

  // Creates the class registered for the extension and loads the file
  // through it; EInvalidGraphic for an unknown extension.
  void LoadFromFile(const std::string& fileName);
  TGraphic* Graphic() const { return graphic_.get(); }
  void Clear() { graphic_.reset(); }

 private:
  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace ktv::picture
