#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "remote/remote_connection.h"

namespace quillmar::testing {

// An atomic upload of a local file, written into `local_dir` with that content, to the name
// in `remote_dir`.
inline TUploadJob WrittenUploadJob(const std::filesystem::path& local_dir,
                                   const std::string& remote_dir, const std::string& name,
                                   const std::string& content) {
  const std::filesystem::path source = local_dir / name;
  std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
  TUploadJob job;
  job.LocalPath = source.string();
  job.RemoteDir = remote_dir;
  job.Name = name;
  return job;
}

// The hint that this upload comes next.
inline TNextTransfer NextUploadOf(const TUploadJob& job) {
  TNextTransfer next;
  next.Kind = TNextTransfer::TKind::Upload;
  next.Upload = job;
  return next;
}

}  // namespace quillmar::testing
