#include "payload/main_record.h"

#include <wchar.h>

#include "paths/bounded_text.h"
#include "paths/long_path.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "payload/present_files.h"
#include "payload/record_index.h"
#include "payload/record_names.h"
#include "state/path_buffers.h"

namespace {

wchar_t first_name[RECORD_NAME_MAX_UNITS + 1];

// The stream's first name, read from a reader opened for it alone and closed
// again: the unpacking opens it afresh from the start.
const wchar_t* first_stream_name()
{
    payload_open();
    size_t i = 0;
    for (;; ++i) {
        if (i > RECORD_NAME_MAX_UNITS) {
            i = 0;
            break;
        }
        payload_read(&first_name[i], sizeof first_name[i]);
        if (first_name[i] == L'\0')
            break;
    }
    first_name[i] = L'\0';
    payload_close();
    return first_name;
}

}  // namespace

bool main_executable_path(wchar_t* out)
{
    const wchar_t* name =
        load_record_index() && record_index_count() > 0 ? index_name(record_index()[0]) : first_stream_name();
    // The path as the unpacking forms it, below the long form it takes too.
    PathBuffer path;
    if (name[0] == L'\0' || record_name_problem(name) != nullptr ||
        !long_path_form(target_directory_long, target_directory, PATH_CAPACITY) || !form_record_path(path, name))
        return false;
    PathBuffer shown;
    copy_wide_or_abort(out, user_path_form(path, shown, PATH_CAPACITY), PATH_CAPACITY);
    return true;
}
