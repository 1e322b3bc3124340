// The pictures are compiled in by qt_add_resources into an object library that links with
// this one; this file only gives the library a source of its own.
