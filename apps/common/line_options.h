// The line setup options both tools take, as rows of their option tables.
#pragma once

#include <vector>

#include "line_settings.h"
#include "option_table.h"

namespace lanewire::tools {

const std::vector<OptionRow<LineSettings>>& lineOptionRows();

// Throws UsageError for settings that contradict each other (--rts with --flow rtscts).
void checkLineSettings(const LineSettings& settings);

}  // namespace lanewire::tools
