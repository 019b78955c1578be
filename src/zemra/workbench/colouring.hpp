// The editors' colours in Tk: each editor's edits are followed in its mirror (mirror.hpp), so
// that neither reading its text nor recolouring it reads long coloured lines back from Tk.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace zemra::workbench {

void register_colouring(pybind11::module_& m);

// Follows every edit of the Tk text widget `editor` from now on (it must be empty).
void track_edits(pybind11::object editor);

// The editor's text without Tk's final newline, from its mirror; none for an editor not followed.
std::optional<std::string> mirrored_text(pybind11::handle editor);

// One pass over an editor: its colours and, with `validate`, its syntax check (the ERROR line);
// `then` (a callable or None) is called once they are shown.
// `sliced`: the pass is worked out on a thread of its own and its colours change in slices run
// from the event loop, lines on screen first, so that a pass never holds the window for long
// (a pass whose text was edited meanwhile is dropped: the edit asks for its own); otherwise all
// at once.
void colour_editor(pybind11::object self, pybind11::object editor, bool is_data, bool validate, bool sliced,
                   pybind11::object then = pybind11::none());

}  // namespace zemra::workbench
