#pragma once
// The application's own interface pictures and button sounds, written under their bundle names
// (no m_/s_ versions: the widgets look them up by name and draw them at their pixel size).
#include <string>

namespace gen {

// Panels behind notices and the waiting overlay, the progress bar's track and pieces, and the
// under/over exposed badges laid over HDR pairs. False when a file could not be written.
bool writeAppPictures(const std::string& dir);

// The HDR merge screen's frame, strips, labels, tool bar and buttons. False when a file could
// not be written.
bool writeHDRPictures(const std::string& dir);

// Short synthesized button sounds: 16-bit mono PCM in WAV (RIFF) or AIFF as the name says.
bool writeAppSounds(const std::string& dir);

}  // namespace gen
