// The named log levels, for every log call of every layer (the log call of src/logging
// and the log hook of support code below it). A smaller number is more important: 0 and
// 1 errors, 2 warnings, 3 information, 4 debug detail, 5 the start and stop banners that
// pass every filter, 6 fine trace. Constants only.
#pragma once

namespace vex {

inline constexpr int kLogLevelCritical = 0;
inline constexpr int kLogLevelError = 1;
inline constexpr int kLogLevelWarning = 2;
inline constexpr int kLogLevelInfo = 3;
inline constexpr int kLogLevelDebug = 4;
inline constexpr int kLogLevelAlways = 5;
inline constexpr int kLogLevelTrace = 6;

}  // namespace vex
