#pragma once
// The application's own interface pictures and button sounds, written under their bundle names
// (no m_/s_ versions: the widgets look them up by name and draw them at their pixel size).
#include <optional>
#include <string>
#include <vector>

namespace gen {

// The captions drawn, by picture (caption.h): writers that take one fill it, and fail when a caption
// does not fit its picture.
struct CaptionLog;

// One writer of interface pictures: its name, and what it draws into the folder `out`. `pictures` is
// the folder of the effect and frame pictures already written, for a writer that makes pictures
// from them.
struct InterfaceWriter {
  const char* name;
  bool (*write)(const std::string& out, const std::string& pictures);
};
// All of the writers below, in the order they run.
const std::vector<InterfaceWriter>& interfaceWriters();

// A file the generator wrote: its writer and its name in the picture folder ('/' between folders).
struct WrittenFile {
  std::string writer, name;
};

// The writers in turn, each into an empty folder of its own whose files are then moved into `dir`
// (replacing any of the same name), each file added to `written` with its writer when given. The
// number of writers that failed. The frame pictures must already be in `dir`.
int writeInterfacePictures(const std::string& dir, const std::vector<InterfaceWriter>& writers,
                           std::vector<WrittenFile>* written);
// The written files as text, one a line, and back; reading fails on a line it cannot take whole.
bool saveWrittenFiles(const std::string& path, const std::vector<WrittenFile>& files);
std::optional<std::vector<WrittenFile>> loadWrittenFiles(const std::string& path);

// Panels behind notices and the waiting overlay, the progress bar's track and pieces, and the
// under/over exposed badges laid over HDR pairs. False when a file could not be written.
bool writeAppPictures(const std::string& dir);

// The album's pictures (the picker's "Overlay.png"). False when a file could not be written.
bool writeAlbumPictures(const std::string& dir);
// The HDR merge screen's frame, strips, labels, tool bar and buttons. False when a file could
// not be written.
bool writeHDRPictures(const std::string& dir, CaptionLog* log = nullptr);

// The camera screen's pictures: aids, square frame, zoom track, the bars' buttons and the mode
// selector's pictures. False when a file could not be written.
bool writeCameraPictures(const std::string& dir, CaptionLog* log = nullptr);

// The album screens' pictures: the information panel's indicators and its no-position picture.
// False when a file could not be written.
bool writeAlbumScreenPictures(const std::string& dir);
// The album day view's and the image selector's bars, headers, thumbnail badge and selection tray.
bool writeAlbumDayPictures(const std::string& dir);

// The album preview's header buttons. False when a file could not be written.
bool writeAlbumPagerPictures(const std::string& dir);

// Short synthesized button sounds: 16-bit mono PCM in WAV (RIFF) or AIFF as the name says.
bool writeAppSounds(const std::string& dir);

// The collage's layouts (Template/<n>Photo/<k>.graffle/data.plist and the free ones) and its
// frame, theme, strip and bar pictures.
bool writeCollagePictures(const std::string& dir);
// The sharing screens' pictures: the account screen's log-in and log-out buttons (normal and
// pressed), the share screen's network switches, mail button, send button and titles. False when
// a file could not be written.
bool writeSharePictures(const std::string& dir);
// The screens around the home screen: recommended apps, the user guide and help pages, the
// settings list and its options, and the app icon. False when a file could not be written.
bool writeHomeSettingsPictures(const std::string& dir);

// The editor's crop and rotate tools: frame handles, ratio buttons, slider pieces, the mode, Done,
// turn and flip buttons and their bars. False when a file could not be written.
bool writeEditorCropPictures(const std::string& dir, CaptionLog* log = nullptr);
// The adjust tool's nine buttons, each plain and selected. False when a file could not be written.
bool writeEditorAdjustPictures(const std::string& dir, CaptionLog* log = nullptr);

// The editor's words pictures: sticker templates and their thumbnails, the check mark, the
// sticker's handle and delete button. False when a file could not be written.
bool writeEditorWordsPictures(const std::string& dir);

// The photo editor's pictures: the tool row, the tools' title lettering, the one-tap levels, the
// slider of the effects, adjust and big-aperture tools, the effects tool's buttons, thumbnail
// backing and applied-effect mark, the big-aperture tool's shape buttons, and the border tool's
// frame thumbnails (made from the frame pictures already written into `frames`). False when a
// file could not be written.
bool writeEditorPictures(const std::string& dir, const std::string& frames);
// The friend picker's pictures: the rows' tick boxes and the tables' row separator. False when a
// file could not be written.
bool writeShareFriendsPictures(const std::string& dir);
// The home screen's background scenes and the shutter halves. False when a file could not be
// written.
bool writeHomePictures(const std::string& dir);

}  // namespace gen
