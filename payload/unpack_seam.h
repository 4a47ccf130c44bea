// A test seam: when set (never in a launcher), called at these points of
// writing a record's file, with its target file path, so that tests can
// interleave launchers and threads deterministically.
#pragma once

enum UnpackSeam {
    SEAM_FILE_OPENED,       // opened for writing, nothing written yet (writer)
    SEAM_CHUNK_WRITTEN,     // one more piece of content written (writer)
    SEAM_RECORD_HANDED,     // all of a record handed to the writer (decoding thread)
    SEAM_TREE_STAGED,       // every file staged and closed, the tree not yet moved into
                            // place (decoding thread; the target directory's path)
    SEAM_VERSION_SET_ASIDE, // an old version renamed out of the way, nothing in it deleted
                            // yet (the name it has now)
};
inline void (*unpack_seam)(UnpackSeam point, const wchar_t* target_path) = nullptr;
