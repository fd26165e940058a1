#pragma once
// Reads the album of earlier versions ("album.plist" in the documents folder with its six picture
// folders) into entries the home screen hands to the album. A pair that lost one exposure is
// handed over as a single photo of the exposure that is left. An entry whose name is no plain file
// name (it would reach outside the folders) is skipped and logged, and what it names stays; a
// legacy folder that is a symbolic link leading out of the app's data folder is not read (its
// entries find no file there) and never removed. When the legacy album holds nothing usable the
// reader removes the legacy files itself, but never a folder that still holds a file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class UpdateImageData {
 public:
  // initWithData:paths:thumbPaths:smallPaths:date:type:
  UpdateImageData(platform::Dictionary metadata, std::vector<std::string> paths, std::vector<std::string> thumbPaths,
                  std::vector<std::string> smallPaths, platform::Date date, int type);
  const platform::Dictionary& metadata() const { return imageMetadata_; }
  const std::vector<std::string>& imagePaths() const { return imagePaths_; }
  const std::vector<std::string>& thumbPaths() const { return thumbPaths_; }
  const std::vector<std::string>& smallPaths() const { return smallPaths_; }
  const platform::Date& imageDate() const { return imageDate_; }
  // 1 an HDR pair, 0 a single photo.
  int type() const { return imageType_; }

 private:
  platform::Dictionary imageMetadata_;
  std::vector<std::string> imagePaths_, thumbPaths_, smallPaths_;
  platform::Date imageDate_;
  int imageType_ = 0;
};
using UpdateImageDataPtr = std::shared_ptr<UpdateImageData>;

class UpdateImagesManage {
 public:
  // Reads from `documents` (default: the app's documents folder).
  explicit UpdateImagesManage(std::string documents = {});
  // YES when at least one usable entry was read. A "count" that is missing or 0 while entries
  // are listed does not count as an empty album: the listed entries are read.
  bool loadImageDatas();
  // Empty optional until a load found entries.
  const std::optional<std::vector<UpdateImageDataPtr>>& updateImageDatas() const { return updateImageDatas_; }
  const platform::Dictionary& orginalData() const { return orginalData_; }
  const std::string& dataPath() const { return dataPath_; }

 private:
  std::string documents_;
  std::optional<std::vector<UpdateImageDataPtr>> updateImageDatas_;
  platform::Dictionary orginalData_;
  std::string dataPath_;
};
