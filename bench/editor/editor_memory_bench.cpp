// The editor on a 12 MP photo as the window host shows it (640 x 1136 pixels), each figure beside its
// peer in the same run:
//   a redraw of the screen with the canvas zoomed 2x (two taps) vs the same redraw unzoomed: time
//     and the peak of resident memory over the redraw (goal: within 1.5x of the unzoomed one)
//   resident memory after open, effect, save and close (three times) vs before the first opening,
//     the screen kept as the home screen keeps it (goal: within 30 MB); the peak over a save in
//     full-size working copies (the reduced photo's bytes)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/album/AlbumViewController.h"
#include "app/editor/ImageEdit/ImageEditViewController.h"
#include "app/editor/Pipeline/ImageProcessingModelManager.h"
#include "app/foundation/Album/ImagePathHelper.h"
#include "app/foundation/DatabaseStack.h"
#include "bench_common.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/host.h"

using platform::UIImagePtr;

namespace {

// ---- resident memory -----------------------------------------------------------------------------

double statusMB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::stod(line.substr(n + 1)) / 1024.0;
  return 0;
}
double residentMB() { return statusMB("VmRSS:"); }
// Starts a new high-water mark of resident memory at the resident size now, and returns it.
double startPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return residentMB();
}
double peakMB() { return statusMB("VmHWM:"); }

// ---- the photo and the screen ----------------------------------------------------------------------

UIImagePtr noisyPhoto(vbench::Dims d) {
  auto cg = platform::CGImage::create(d.width, d.height, true);
  uint32_t s = 2463534242u;
  for (int y = 0; y < d.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < d.width; ++x) {
      s ^= s << 13; s ^= s >> 17; s ^= s << 5;
      const uint32_t r = (x * 255 / d.width + (s & 15)) & 255, g = (y * 255 / d.height) & 255, b = ((x ^ y) >> 4) & 255;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return platform::UIImage::imageWithCGImage(cg);
}

// A 12 MP JPEG file, written once and removed at exit; every open decodes it anew, as the album's
// records do.
struct PhotoFile {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("vorandel_bench_editor_memory_" + std::to_string(::getpid()) + ".jpg")).string();
  PhotoFile() {
    auto data = platform::UIImageJPEGRepresentation(noisyPhoto(vbench::photo12mp()), 0.9);
    if (!data || !platform::writeDataToFile(*data, path, true)) std::abort();
  }
  ~PhotoFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};
const std::string& photoFile() {
  static const PhotoFile file;
  return file.path;
}

ExtImagePtr openedRecord() {
  auto full = platform::UIImage::imageWithContentsOfFile(photoFile());
  if (!full) return nullptr;
  return std::make_shared<ExtImage>(full, nullptr, platform::Dictionary{});
}

// The home screen's side of a save: the record stored through the album, files and database.
class StoringHost : public ImageEditViewControllerDelegate {
 public:
  explicit StoringHost(std::shared_ptr<AlbumViewController> album) : album_(std::move(album)) {}
  void imageEditViewControllerEndEditImage(ImageEditViewController*, const ExtImagePtr& image,
                                           std::function<void()> done) override {
    album_->syncSaveImage(image, false, false, nullptr);
    platform::dispatch_async(platform::dispatch_get_main_queue(), std::move(done));
  }

 private:
  std::shared_ptr<AlbumViewController> album_;
};

// The app's screen at the tall phone's size, drawn at 2 pixels a point, with the editor on it.
struct EditorOnScreen {
  vbench::TemporaryHome home;
  std::unique_ptr<DatabaseStack> stack;
  std::shared_ptr<AlbumViewController> album;
  std::shared_ptr<StoringHost> host;
  std::unique_ptr<platform::HeadlessHost> screen;
  std::shared_ptr<ImageEditViewController> editor;

  EditorOnScreen() {
    // The folders the app makes at launch: the settings are kept there.
    std::filesystem::create_directories(std::string(std::getenv("VORANDEL_HOME")) + "/Library/Preferences");
    stack = std::make_unique<DatabaseStack>([](const std::string&, const std::string&) {});
    DatabaseStack::setCurrent(stack.get());
    album = std::make_shared<AlbumViewController>("AlbumViewController", stack->managedObjectContext());
    host = std::make_shared<StoringHost>(album);
    screen = std::make_unique<platform::HeadlessHost>(platform::CGSizeMake(320, 568), 2.0, true);
    editor = std::make_shared<ImageEditViewController>(ImageEditViewController::nibNameForScreen(true));
    editor->setDelegate(host);
    screen->window().addSubview(editor->view());
  }
  ~EditorOnScreen() {
    editor->view()->removeFromSuperview();
    ImageProcessingModelManager::clearAllImageModels();
    settle();
    editor.reset();
    screen.reset();
    host.reset();
    album.reset();
    DatabaseStack::setCurrent(nullptr);
    ImagePathHelper::setRecordSource(nullptr);
  }
  // Lets queued work and the screen's animations end.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      platform::dispatchWaitIdle();
      screen->wait(0.7);
    }
    platform::dispatchWaitIdle();
  }
  void open() {
    editor->processExtImage(openedRecord(), true);
    settle();
  }
  // An effect at 40 %, shown on the canvas.
  void applyEffect() {
    auto manager = ImageProcessingModelManager::sharedManager();
    manager->setCurStartModel(ImageModelKeyFX);
    auto fx = manager->modelFX();
    fx->setFxIDValue(4);
    fx->setFxBlendValue(40);
    ImageProcessingModelManager::asyncUpdateModelForKey(ImageModelKeyFX);
    settle();
  }
  // The full render handed to the host and stored; then the screen closes.
  void saveAndClose() {
    ExtImagePtr record;
    std::thread saving([&] { record = editor->fetchSaveImage(); });
    saving.join();
    if (record) album->syncSaveImage(record, false, false, nullptr);
    record.reset();
    settle();
    editor->returnHomePage();
    settle();
  }
};

// ---- the redraw ------------------------------------------------------------------------------------

void BM_Editor_Redraw12MP(benchmark::State& state) {
  const double zoom = static_cast<double>(state.range(0));
  EditorOnScreen s;
  s.open();
  if (zoom != 1.0) {
    s.editor->handleTap(nullptr);  // the two taps' action
    s.settle();
  }
  if (s.editor->canvasScrollView()->zoomScale() != zoom) state.SkipWithError("the canvas did not zoom");
  s.screen->render();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const double base = startPeak();
    state.ResumeTiming();
    s.screen->render();
    state.PauseTiming();
    peak = std::max(peak, peakMB() - base);
    state.ResumeTiming();
  }
  state.counters["zoom"] = s.editor->canvasScrollView()->zoomScale();
  state.counters["canvas_w_pt"] = s.editor->imageCanvas()->frame().size.width;
  state.counters["redraw_peak_MB"] = peak;
}

// ---- open, edit, save, close -----------------------------------------------------------------------

void BM_Editor_ResidentAfterOpenEditSaveClose12MP(benchmark::State& state) {
  EditorOnScreen s;
  photoFile();
  // Before the editor has ever opened a photo, as in the app before the first edit (what making
  // the photo file freed is given back first: it is no part of the editor's figure); every round
  // opens the photo, applies an effect, saves and closes, and the figure is taken after the last.
  platform::releaseFreedPictureMemory();
  const double before = residentMB();
  double savePeak = 0, copyMB = 0;
  for (auto _ : state) {
    s.open();
    if (auto reduced = s.editor->processingFullImage())
      copyMB = reduced->CGImage()->bytesPerRow() * reduced->CGImage()->height() / 1048576.0;
    s.applyEffect();
    s.editor->setNeedSave(true);
    const double atSave = startPeak();
    s.saveAndClose();
    savePeak = std::max(savePeak, peakMB() - atSave);
  }
  const double after = residentMB();
  state.counters["rss_before_MB"] = before;
  state.counters["rss_after_MB"] = after;
  state.counters["rss_growth_MB"] = after - before;
  state.counters["save_peak_MB"] = savePeak;
  state.counters["working_copy_MB"] = copyMB;
  state.counters["save_peak_copies"] = copyMB > 0 ? savePeak / copyMB : 0;
}

}  // namespace

BENCHMARK(BM_Editor_Redraw12MP)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(vbench::smoke() ? 1 : 20);
BENCHMARK(BM_Editor_ResidentAfterOpenEditSaveClose12MP)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(vbench::smoke() ? 1 : 3);
