#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch_runner.hpp"
#include "rawframe/camera/camera_options.hpp"
#include "rawframe/dng/dng_writer.hpp"

namespace rawframe {

// Writes every input, known by its size or as described, to
// <directory>/<stem>.dng, each frame of a stream to <stem>_000001.dng and
// so on, several at a time, with the camera facts given
// and each frame's sidecar, balanced as `balance` says and compressed as
// `compression` says.
// Status 2 when the facts given are unusable (for any of the frames),
// otherwise run_batch's statuses: a bad sidecar fails its frame.
int run_dng_export(const std::vector<std::string>& inputs, const batch_options& options,
                   const std::optional<stream_description>& description, const camera_arguments& camera,
                   white_balance balance, dng_compression compression = dng_compression::none);

}  // namespace rawframe
