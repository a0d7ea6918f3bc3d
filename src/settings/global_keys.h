#pragma once

namespace quillmar {

// The program-wide settings, as key specs for TProfile (section, key, default).
inline constexpr const char* kGlobalSection = "*Global*";
inline constexpr const char* kSpecLastProfile = "*Global*\rLast Profile";
inline constexpr const char* kSpecMainFormSize = "*Global*\rMain Form Size";
inline constexpr const char* kSpecTopPanelHeight = "*Global*\rTop Panel Height";
inline constexpr const char* kSpecFileLog = "*Global*\rFile Log\r0";
inline constexpr const char* kSpecLogLocalDirs = "*Global*\rLog Local Dirs\r1";
// Seconds without a reply or data before a step of a connection fails; 0 for no limit.
inline constexpr const char* kSpecTimeout = "*Global*\rTimeout\r120";
inline constexpr int kDefaultTimeoutSeconds = 120;
// The guard of unreviewed runs: an automatic run stops before it deletes more than this share
// of the files on one side and more than this many files.
inline constexpr const char* kSpecMaxDeletePercent = "*Global*\rMax Delete Percent\r50";
inline constexpr const char* kSpecMaxDeleteFiles = "*Global*\rMax Delete Files\r10";

// The top panel never gets lower than this, also when the stored height is 0.
inline constexpr int kTopPanelMinHeight = 61;

}  // namespace quillmar
