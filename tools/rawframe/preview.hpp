#pragma once

#include <optional>
#include <string>

namespace rawframe {

struct preview_options {
    std::string output;           // empty: the input's name with ".png", in the working directory
    std::optional<double> black;  // in the frame's sample units; from the histogram when absent
    std::optional<double> white;  // above black when both are given
    double gamma = 2.2;
    unsigned cell = 2;  // cells of cell x cell samples are averaged into one pixel; even
};

// Writes a grayscale PNG of a 12-bit or 10-bit frame. Status 0 written,
// 1 failed. Stopped by a signal, it removes its temporary file and dies by
// that signal.
int run_preview(const std::string& input, const preview_options& options);

}  // namespace rawframe
