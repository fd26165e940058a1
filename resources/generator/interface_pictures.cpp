// Every interface picture and sound of the application, writer after writer.
#include "app_resources.h"
#include "caption.h"

#include <cstdio>

namespace gen {

int writeInterfacePictures(const std::string& dir) {
  struct Writer {
    const char* name;
    bool (*write)(const std::string&);
  };
  const Writer writers[] = {
      {"app", writeAppPictures},
      {"album", writeAlbumPictures},
      {"camera", [](const std::string& d) { return writeCameraPictures(d); }},
      {"album screen", writeAlbumScreenPictures},
      {"album pager", writeAlbumPagerPictures},
      {"album day", writeAlbumDayPictures},
      {"sounds", writeAppSounds},
      {"collage", writeCollagePictures},
      {"share", writeSharePictures},
      {"share friends", writeShareFriendsPictures},
      {"hdr", [](const std::string& d) { return writeHDRPictures(d); }},
      {"home settings", writeHomeSettingsPictures},
      {"editor crop", [](const std::string& d) { return writeEditorCropPictures(d); }},
      {"editor adjust", [](const std::string& d) { return writeEditorAdjustPictures(d); }},
      {"editor words", writeEditorWordsPictures},
      {"editor", writeEditorPictures},
      {"home", writeHomePictures},
  };
  CaptionJournal& journal = captionJournal();
  int failures = 0;
  for (const Writer& w : writers) {
    const size_t before = [&] {
      const std::lock_guard<std::mutex> hold(journal.lock);
      return journal.drawn.size();
    }();
    if (!w.write(dir)) {
      std::fprintf(stderr, "the %s pictures were not all written\n", w.name);
      ++failures;
    }
    const std::lock_guard<std::mutex> hold(journal.lock);
    for (size_t i = before; i < journal.drawn.size(); ++i) journal.drawn[i].writer = w.name;
  }
  return failures;
}

}  // namespace gen
