#pragma once

// Marks what libjvmp exports.  Everything else keeps the project's hidden
// default visibility.  A unit that defines exports is linked into the
// library as objects (see messaging/CMakeLists.txt) and each exported name
// is listed in messaging/libjvmp.map.
#define JVMP_EXPORT __attribute__((visibility("default")))
