// The studio window VEZARI: a tkinter.Tk subclass whose methods are C++ functions. The
// logic that does not touch Tk lives in the plain classes next to this file; here the
// widgets are built and wired to it.
#include "zemra/workbench/window.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "zemra/workbench/files.hpp"
#include "zemra/workbench/highlight.hpp"
#include "zemra/workbench/history.hpp"
#include "zemra/workbench/assistant.hpp"
#include "zemra/workbench/json.hpp"
#include "zemra/workbench/runs.hpp"
#include "zemra/workbench/search.hpp"
#include "zemra/workbench/settings.hpp"
#include "zemra/workbench/tkglue.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace zemra::workbench {

namespace {

using namespace tk;

// A handle counts no reference: the module attribute set in register_window keeps the class alive.
// It must be set before the first call of def, which adds methods to it.
py::handle g_cls;  // the VEZARI class, owned by the module: nothing here may outlive the interpreter

// The history is a C++ object held by the Python attribute `_history`, which init sets. The
// reference is good only while that attribute keeps the same object, so new_session empties the
// history with clear() and does not put a new one in its place.
OutputHistory& history(py::handle self) { return py::cast<OutputHistory&>(self.attr("_history")); }

template <class F, class... Extra>
void def(const char* name, F&& f, const Extra&... extra) {
    tk::def_method(g_cls, name, std::forward<F>(f), extra...);
}

// ---------------------------------------------------------------- settings

void init_settings_storage(py::object self) {
    // A Python error on the way, such as platformdirs not being installed or a folder that cannot
    // be made, leads to the file in the current folder. `_config_path` is set on both routes, and
    // save_settings depends on it.
    try {
        std::string dir = py::module_::import("platformdirs")
                              .attr("user_config_dir")(mod().attr("APP_NAME"))
                              .cast<std::string>();
        py::module_::import("os").attr("makedirs")(dir, "exist_ok"_a = true);
        self.attr("_config_path") = py::module_::import("os.path").attr("join")(dir, mod().attr("CONFIG_FILENAME"));
    } catch (const py::error_already_set&) {
        self.attr("_config_path") = current_dir_join(mod().attr("CONFIG_FILENAME").cast<std::string>());
    }
}

// Gives an empty object when there is no path, no file, a file that cannot be read or parsed, or
// JSON of another kind. The last two also print a warning. Callers can therefore treat the result
// as an object without a test.
Json load_settings_json(py::object self) {
    py::object p = field(self, "_config_path");
    if (p.is_none()) return Json::object();
    std::string path = str_of(py::module_::import("os").attr("fspath")(p));
    if (!path_exists(path)) return Json::object();
    try {
        Json j = parse_json(read_utf8_file(path));
        if (j.t != Json::T::Obj) {
            print_line("Warning: failed to load settings: the settings file does not hold a JSON object");
            return Json::object();
        }
        return j;
    } catch (const std::exception& e) {
        print_line(std::string("Warning: failed to load settings: ") + e.what());
        return Json::object();
    }
}

// Copies the tree recursively into plain Python values. Only the `_load_settings` method needs
// this; init reads its preferences straight from the Json value.
py::object json_to_py(const Json& j) {
    switch (j.t) {
        case Json::T::Null: return py::none();
        case Json::T::Bool: return py::bool_(j.b);
        case Json::T::Int: return py::int_(j.i);
        case Json::T::Float: return py::float_(j.f);
        case Json::T::Str: return py::str(j.s);
        case Json::T::Arr: {
            py::list l;
            for (const auto& v : j.arr) l.append(json_to_py(v));
            return l;
        }
        case Json::T::Obj: {
            py::dict d;
            for (const auto& [k, v] : j.obj) d[py::str(k)] = json_to_py(v);
            return d;
        }
    }
    return py::none();
}

// Collects what the window's variables hold at this moment. Each `has` test supplies a default for
// a variable that does not exist yet, so a save made while the window is still being built writes
// all five members. A failure is printed and goes no further, so that closing the window or
// changing the theme is not stopped by it.
void save_settings(py::object self) {
    try {
        std::string theme = has(self, "theme_var") ? str_of(self.attr("theme_var").attr("get")()) : "flatly";
        int64_t size = has(self, "current_font_size") ? self.attr("current_font_size").cast<int64_t>() : 12;
        bool verbose = has(self, "verbose_llm_var") ? truth(self.attr("verbose_llm_var").attr("get")()) : false;
        std::string method = has(self, "genai_method_var") ? str_of(self.attr("genai_method_var").attr("get")())
                                                           : "zemra_drafting";
        auto prov = opt_str(field(self, "genai_provider"));
        auto model = opt_str(field(self, "genai_model"));
        std::string selection;
        // init can call set_theme before a provider is chosen, and set_theme saves. Without the
        // second branch that save would write an empty selection over the one just read from the
        // file.
        if (prov && model) {
            selection = join_selection(*prov, *model);
        } else {
            // Nothing chosen yet in this run: keep the saved choice rather than erase it.
            auto dp = opt_str(field(self, "_desired_genai_provider"));
            auto dm = opt_str(field(self, "_desired_genai_model"));
            if (dp && dm) selection = join_selection(*dp, *dm);
        }
        std::string path = str_of(py::module_::import("os").attr("fspath")(self.attr("_config_path")));
        atomic_write(path, settings_text(theme, size, verbose, selection, method));
    } catch (const py::error_already_set& e) {
        print_line(std::string("Warning: failed to save settings: ") + str_of(e.value()));
    } catch (const std::exception& e) {
        print_line(std::string("Warning: failed to save settings: ") + e.what());
    }
}

// ---------------------------------------------------------------- session file

std::string session_file_path() {
    // The path is worked out at each call and not stored. If the current folder cannot be found
    // out, the bare name is left for the system to resolve.
    try {
        return current_dir_join(".zemra_session");
    } catch (...) {
        return ".zemra_session";
    }
}

// The detail travels as a logging argument, so percent signs in it are not taken for format codes.
// `msg` becomes part of the format itself and must hold none.
void log_error(const std::string& msg, const std::string& detail) {
    py::module_::import("logging").attr("getLogger")("zemra.workbench").attr("error")(msg + ": %s", detail);
}

// Writes the history, the two file names and the time at once. An error while building or writing
// the record is logged and goes no further, so output keeps arriving in a folder that cannot be
// written.
void save_session(py::object self) {
    // A save now supersedes a pending batched one.
    py::object pending = field(self, "_session_save_after");
    // Clearing the id matters as much as cancelling the timer: request_session_save does nothing
    // while an id is set, so a stale one would hold back later batched saves. The cancel itself
    // may fail without harm.
    if (!pending.is_none()) {
        try { self.attr("after_cancel")(pending); } catch (const py::error_already_set&) {}
        self.attr("_session_save_after") = py::none();
    }
    try {
        std::string path = session_file_path();
        Json rec = history(self).to_json(opt_str(field(self, "model_file")), opt_str(field(self, "data_file")),
                                         utc_iso(now_micros()));
        atomic_write(path, dump_json(rec, 2, false));
    } catch (const py::error_already_set& e) {
        log_error("Failed to save .zemra_session", str_of(e.value()));
    } catch (const std::exception& e) {
        log_error("Failed to save .zemra_session", e.what());
    }
}

// Output arrives line by line during a run; the session file is written at most a few times
// a second instead of once per line.
void request_session_save(py::object self) {
    // The first request sets one timer, and requests within the next 250 ms join it. New text does
    // not push the timer back, so a steady stream of lines still reaches the file about four times
    // a second.
    if (!field(self, "_session_save_after").is_none()) return;
    // Despite its name this is a counted reference: the callback keeps the window object alive for
    // as long as Tk holds the callback.
    py::object weak = self;
    self.attr("_session_save_after") = self.attr("after")(
        250, callback([weak]() {
            // Cleared before the save, so that save_session does not try to cancel the very timer
            // that is running.
            weak.attr("_session_save_after") = py::none();
            weak.attr("_save_session")();
            return py::none();
        }));
}

// Rebuilds the list in the order of h.ids(). The selection and delete code takes row k of the list
// for ids()[k], so rows must not be sorted, filtered or added here on their own.
void fill_history_list(py::object self) {
    py::object lb = field(self, "request_listbox");
    if (lb.is_none()) return;
    OutputHistory& h = history(self);
    lb.attr("delete")(0, "end");
    for (const auto& id : h.ids()) lb.attr("insert")("end", h.label_of(id));
}

// Clears first so that one row is marked. Tk raises no <<ListboxSelect>> for a selection made by
// the program, so a caller must set `viewing` and fill the pane itself.
void select_row(py::object lb, size_t row) {
    lb.attr("selection_clear")(0, "end");
    lb.attr("selection_set")(row);
    lb.attr("activate")(row);
}

// Moves the view to one session. `current` is set only when it was empty, so looking at an older
// session during a run does not make it the one that receives the output. Each call ends with a
// write of the session file.
void show_output_session(py::object self, const std::string& id) {
    OutputHistory& h = history(self);
    set_pane_text(self, h.text_of(id));
    h.viewing = id;
    if (!h.current) h.current = id;
    self.attr("_save_session")();
}

// The history entry is made first, because the label and the text shown come from it. The row goes
// in at the top of the list, so ids() must put the newest session first for rows and ids to agree.
std::string begin_new_output_session(py::object self, const std::string& header) {
    OutputHistory& h = history(self);
    std::string id = h.begin(header, now_micros());
    py::object lb = field(self, "request_listbox");
    if (!lb.is_none()) {
        // A list that refuses the new row costs only the row: the session exists in the history
        // and is shown below all the same.
        try {
            lb.attr("insert")(0, h.label_of(id));
            select_row(lb, 0);
        } catch (const py::error_already_set&) {
        }
    }
    show_output_session(self, id);
    return id;
}

// Text goes to the history first and to the pane only when the session being viewed is the current
// one. Output of a run whose session is out of view is thus kept, and appears when
// show_output_session brings that session back.
void append_output(py::object self, const std::string& text) {
    OutputHistory& h = history(self);
    if (h.append(text) && h.viewing == h.current) {
        py::object out = field(self, "output_text");
        if (!out.is_none() && truth(out.attr("winfo_exists")())) {
            // Tk ignores inserts into a disabled text widget, also those made by the program, so
            // the pane is opened for the insert and closed again to keep the user from typing in
            // it.
            out.attr("config")("state"_a = "normal");
            out.attr("insert")("end", text);
            out.attr("see")("end");
            out.attr("config")("state"_a = "disabled");
        }
    }
    request_session_save(self);
}

// Restores in stages with separate error handling: the record, the list, the shown text, the two
// files and the tab titles. A model file that has gone therefore does not cost the history, and a
// failing list does not stop the text from being shown. With no session file the window stays as
// it was built.
void load_session(py::object self) {
    std::string path = session_file_path();
    if (!path_exists(path)) return;
    Json rec;
    try {
        rec = parse_json(read_utf8_file(path));
        // Caught just below, so that valid JSON of the wrong kind is logged and dropped in the
        // same way as broken JSON.
        if (rec.t != Json::T::Obj) throw JsonError("the session file does not hold a JSON object");
    } catch (const std::exception& e) {
        log_error("Failed to read .zemra_session", e.what());
        return;
    }
    try {
        OutputHistory& h = history(self);
        auto [model_path, data_path] = h.restore(rec);
        py::object lb = field(self, "request_listbox");
        if (!lb.is_none()) {
            try {
                fill_history_list(self);
                const auto& ids = h.ids();
                // The row is the id's distance from the front: with ids a, b, c and b being
                // viewed, row 1 is selected. With no viewed id, or one that is not in the list,
                // the first row is taken.
                auto it = h.viewing ? std::find(ids.begin(), ids.end(), *h.viewing) : ids.end();
                if (it != ids.end()) select_row(lb, size_t(it - ids.begin()));
                else if (!ids.empty()) select_row(lb, 0);
            } catch (const py::error_already_set&) {
            }
        }
        try {
            std::optional<std::string> shown = h.viewing;
            // With no viewed session in the record the first one is shown, in step with the row
            // selected above. `current` is filled only if the record left it empty.
            if (!shown && !h.ids().empty()) shown = h.ids().front();
            if (shown) {
                if (!h.current) h.current = *shown;
                h.viewing = *shown;
                set_pane_text(self, h.text_of(*shown));
            }
        } catch (const py::error_already_set&) {
        }
        // The file name is set first and taken back to None if the text cannot be read or
        // inserted. Otherwise a later save would write a buffer that does not hold the file's text
        // over that file.
        auto reopen = [&](const std::optional<std::string>& p, const char* fname, const char* editor) {
            if (!p) return;
            self.attr(fname) = *p;
            try {
                std::string text = read_utf8_file(*p);
                std::string norm;
                norm.reserve(text.size());
                for (size_t k = 0; k < text.size(); ++k) {
                    // CR LF and a lone CR each become one line feed: "a\r\nb\rc" becomes
                    // "a\nb\nc". The extra ++k steps over the line feed of a pair, which would
                    // otherwise add an empty line.
                    if (text[k] == '\r') {
                        norm += '\n';
                        if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
                    } else {
                        norm += text[k];
                    }
                }
                py::object ed = self.attr(editor);
                ed.attr("delete")("1.0", "end");
                ed.attr("insert")("end", norm);
            } catch (const std::exception&) {
                self.attr(fname) = py::none();
            } catch (const py::error_already_set&) {
                self.attr(fname) = py::none();
            }
        };
        reopen(model_path, "model_file", "model_text");
        reopen(data_path, "data_file", "data_text");
        if (has(self, "editor_notebook")) {
            py::object nb = self.attr("editor_notebook");
            // Runs after both files have been tried, so a tab names a file only if its name
            // survived `reopen`; otherwise it gets the bare title.
            auto title = [&](const char* frame, const char* fname, const char* bare) {
                try {
                    auto f = opt_str(field(self, fname));
                    nb.attr("tab")(self.attr(frame), "text"_a = f ? std::string(bare) + ": " + base_name(*f) : bare);
                } catch (const py::error_already_set&) {
                }
            };
            title("model_frame", "model_file", "Model");
            title("data_frame", "data_file", "Data");
        }
    } catch (const py::error_already_set& e) {
        log_error("Failed to restore session state from .zemra_session", str_of(e.value()));
    } catch (const std::exception& e) {
        log_error("Failed to restore session state from .zemra_session", e.what());
    }
}

// ---------------------------------------------------------------- highlighting

void highlight(py::object self, py::object editor, bool is_data, bool validate) {
    // The direct form: the final false sets it apart from `_highlight_in_slices`, which passes
    // true and a callback for the end of the pass.
    colour_editor(self, editor, is_data, validate, false);
}

// The caret line is kept, so that a pass that ends later can tell whether the status bar
// still shows it.
void show_caret_status(py::object self, const std::string& status) {
    // The two writes belong together. run_scheduled compares them, and a message put straight into
    // status_var makes them differ, which protects that message from being overwritten.
    self.attr("status_var").attr("set")(status);
    self.attr("_caret_status") = status;
}

void update_caret_position(py::object self, py::object editor) {
    if (editor.is_none() || !truth(editor.attr("winfo_exists")())) {
        show_caret_status(self, "Ready");
        return;
    }
    std::string status;
    try {
        std::string ins = str_of(editor.attr("index")("insert"));
        auto dot = ins.find('.');
        int line = std::stoi(ins.substr(0, dot)), col = std::stoi(ins.substr(dot + 1));
        std::vector<int> lines;
        py::tuple ranges = editor.attr("tag_ranges")("ERROR");
        for (size_t k = 0; k + 1 < ranges.size(); k += 2) {
            int a = std::stoi(str_of(ranges[k])), b = std::stoi(str_of(ranges[k + 1]));
            for (int l = a; l <= b; ++l) lines.push_back(l);
        }
        std::string caret = "Ln " + std::to_string(line) + ", Col " + std::to_string(col);
        if (lines.empty()) {
            status = "Syntax OK | " + caret;
        } else {
            // An error on the caret's own line wins over the first one in the text, so that moving
            // onto a marked line shows what is wrong there.
            int target = std::find(lines.begin(), lines.end(), line) != lines.end() ? line : lines.front();
            py::dict by_widget = self.attr("_last_syntax_error_by_widget");
            py::object rec = by_widget.contains(editor) ? py::object(by_widget[editor]) : py::none();
            std::string msg = rec.is_none() ? "" : str_of(rec);
            // One message is kept per editor and it may speak of another line. It is shown only if
            // it contains "line" and the chosen number; otherwise a general text is built.
            std::string err = (!msg.empty() && msg.find("line " + std::to_string(target)) != std::string::npos)
                                  ? msg
                                  : "Syntax Error on line " + std::to_string(target);
            status = err + " | " + caret;
        }
    } catch (const py::error_already_set& e) {
        // A Tcl error, for instance from an editor destroyed in the meantime, is nothing the user
        // needs to read, so the bar falls back to "Ready".
        status = is_tcl_error(e) ? "Ready" : "Error updating status: " + str_of(e.value());
    } catch (const std::exception& e) {
        status = std::string("Error updating status: ") + e.what();
    }
    show_caret_status(self, status);
}

// Timers are filed under the pair of editor and kind, where the kind is "fast" or "validate". The
// entry is popped before the cancel, so it is gone even if the timer has already run and the
// cancel fails. A missing entry is no error.
void cancel_scheduled(py::object self, py::object editor, const char* kind) {
    py::dict ids = self.attr("_highlight_after_ids");
    py::tuple key = py::make_tuple(editor, kind);
    py::object id = ids.attr("pop")(key, py::none());
    if (!id.is_none() && truth(id)) {
        try { self.attr("after_cancel")(id); } catch (const py::error_already_set&) {}
    }
}

void run_scheduled(py::object self, py::object editor, bool is_data, bool validate) {
    // This runs from a timer, so the window may be closing or the editor may be gone by now.
    // Either case ends the pass without a message.
    if (shutting_down(self)) return;
    try {
        if (!truth(editor.attr("winfo_exists")())) return;
    } catch (const py::error_already_set&) {
        return;
    }
    // After typing, the pass runs off the event loop and its colours change in slices, so that
    // the window stays fluid on long buffers and long coloured lines. Once shown, it renews the
    // caret line only while the bar shows it: whatever was reported since the edit (a run's
    // outcome, an explanation) is newer than this edit's syntax check.
    py::object then = py::cpp_function([self, editor]() {
        // The user may have changed tabs before the pass ends; the bar then describes the other
        // editor and is left alone. Errors are dropped because the widgets may be gone by that
        // time.
        try {
            if (active_editor(self).is(editor) &&
                self.attr("status_var").attr("get")().equal(field(self, "_caret_status")))
                self.attr("_update_caret_position")(editor);
        } catch (const py::error_already_set&) {
        }
    });
    self.attr("_highlight_in_slices")(editor, is_data, validate, then);
}

// Each change cancels both timers and sets them again, so a pass comes only after a pause in
// typing. Data gets a quick pass without validation after 150 ms and a validating one after 800
// ms, the values init sets; the model gets only the second. The ids are stored under the keys that
// cancel_scheduled pops.
void schedule_highlight(py::object self, py::object editor, bool is_data) {
    if (shutting_down(self)) return;
    self.attr("_cancel_scheduled_highlight")(editor, "fast");
    self.attr("_cancel_scheduled_highlight")(editor, "validate");
    py::dict ids = self.attr("_highlight_after_ids");
    py::object run = self.attr("_run_scheduled_highlight");
    if (is_data) {
        py::object id = self.attr("after")(self.attr("_highlight_debounce_ms"), run, editor, true, false);
        ids[py::make_tuple(editor, "fast")] = id;
    }
    py::object id = self.attr("after")(self.attr("_highlight_validate_idle_ms"), run, editor, is_data, true);
    ids[py::make_tuple(editor, "validate")] = id;
}

// ---------------------------------------------------------------- find and replace

// Offsets count code points, as Python's str does. Tk 8.6 gives a character outside the Basic
// Multilingual Plane two columns of a line ("1.2" follows a leading emoji) but moves one
// character over it with "+ N chars", so offsets become indices only through "+ N chars".
long long offset_of(py::object editor, const std::string& index) {
    // Counts the characters in front of the index: in "ab\ncd" the index "2.1" has "ab\nc" before
    // it and gives 4.
    return (long long)py::len(editor.attr("get")("1.0", index));
}

// The way back from offset_of: offset 4 becomes "1.0 + 4 chars", which Tk resolves when the index
// is used.
std::string index_at(size_t off) { return "1.0 + " + std::to_string(off) + " chars"; }

// Marks the match with two tags. `sel` is the range replace_one works on, while `find_match` tells
// find_next and find_prev where to go on, even after the user has changed the selection. The
// dialog also hands this function to scripts, hence the check of the argument types.
void highlight_match(py::object self, py::object start, py::object end) {
    if (!py::isinstance<py::str>(start) || !py::isinstance<py::str>(end))
        throw py::type_error("match indices must be str");
    py::object ed = active_editor(self);
    ed.attr("tag_remove")("find_match", "1.0", "end");
    ed.attr("tag_remove")("sel", "1.0", "end");
    ed.attr("tag_add")("find_match", start, end);
    ed.attr("tag_add")("sel", start, end);
    ed.attr("tag_configure")("find_match", "background"_a = "#ffe58f");
    ed.attr("mark_set")("insert", end);
    ed.attr("see")(start);
}

// State shared by the dialog's commands. open_find_replace_dialog holds it in a shared_ptr that
// the callbacks copy, so it lives as long as one of them does. The variables are read anew in each
// command, so a change of pattern or option takes effect with the next press.
struct FindDialog {
    py::object self, dlg, find_var, replace_var, regex_var, case_var;

    std::wstring pattern() const { return to_wide(find_var.attr("get")().cast<std::string>()); }
    bool regex() const { return truth(regex_var.attr("get")()); }
    bool cased() const { return truth(case_var.attr("get")()); }

    void regex_error() {
        messagebox().attr("showerror")("Regex error", "Invalid regular expression", "parent"_a = dlg);
    }

    // Compares identity, as tkinter gives back the same Python object for a widget it made. While
    // the dialog has the focus this is false, so a first search from its entry starts at the top
    // of the text and not at the caret.
    bool editor_has_focus(py::object ed) {
        try {
            py::object f = self.attr("focus_get")();
            return f.is(ed);
        } catch (const py::error_already_set&) {
            return false;
        }
    }

    // Starts at the end of the last match, else at the caret if the editor has the focus, else at
    // the top. The "break" it returns stops Tk from passing the key on to further bindings; a
    // button ignores it.
    py::object find_next() {
        py::object ed = active_editor(self);
        std::wstring pat = pattern();
        if (pat.empty()) return py::str("break");
        std::string start = "1.0";
        py::tuple fm = ed.attr("tag_ranges")("find_match");
        if (fm.size() >= 2) start = str_of(ed.attr("index")(fm[1]));
        else if (editor_has_focus(ed)) start = str_of(ed.attr("index")("insert"));
        if (regex()) {
            std::vector<Match> ms;
            try {
                ms = find_all(to_wide(buffer_text(ed)), pat, true, cased());
            } catch (const RegexError&) {
                regex_error();
                return py::str("break");
            }
            long long off = offset_of(ed, start);
            // The whole text is searched and earlier matches are skipped here, so that anchors and
            // lookbehind see what stands before the start. With matches at 2 and 9 and a start
            // offset of 5, the one at 9 is taken.
            for (const auto& [s, e] : ms) {
                if ((long long)s >= off) {
                    highlight_match(self, py::str(index_at(s)), py::str(index_at(e)));
                    break;
                }
            }
            return py::str("break");
        }
        // Searched here rather than with the widget's own search: Tk 8.6.13 crashes in a
        // no-case search of a text that holds a character outside the Basic Multilingual
        // Plane, and misplaces a search that starts after one on the same line.
        auto m = find_next_plain(to_wide(buffer_text(ed)), pat, size_t(offset_of(ed, start)), cased());
        if (m) highlight_match(self, py::str(index_at(m->first)), py::str(index_at(m->second)));
        return py::str("break");
    }

    // Takes the last match that starts before the boundary, which is the start of the last match,
    // else of the selection, else the caret. With matches at 2, 9 and 15, a boundary of 9 gives 2;
    // a boundary of 2 has nothing before it, so the search wraps to 15.
    py::object find_prev() {
        py::object ed = active_editor(self);
        std::wstring pat = pattern();
        if (pat.empty()) return py::str("break");
        std::string boundary = "1.0";
        py::tuple fm = ed.attr("tag_ranges")("find_match");
        py::tuple sel = ed.attr("tag_ranges")("sel");
        if (fm.size() >= 2) boundary = str_of(ed.attr("index")(fm[0]));
        else if (sel.size() >= 2) boundary = str_of(ed.attr("index")("sel.first"));
        else if (editor_has_focus(ed)) boundary = str_of(ed.attr("index")("insert"));
        long long off = offset_of(ed, boundary);
        std::vector<Match> ms;
        try {
            ms = find_all(to_wide(buffer_text(ed)), pat, regex(), cased());
        } catch (const RegexError&) {
            regex_error();
            return py::str("break");
        }
        std::optional<Match> prev;
        for (const auto& m : ms) {
            // Matches come in rising order, so the first one that is not before the boundary ends
            // the loop, and `prev` holds its neighbour.
            if ((long long)m.first >= off) break;
            prev = m;
        }
        if (!prev && !ms.empty()) prev = ms.back();
        if (prev) highlight_match(self, py::str(index_at(prev->first)), py::str(index_at(prev->second)));
        return py::str("break");
    }

    // Common end of a single replacement. The tags must go because the text under them is no
    // longer the match that was found; `_on_text_change` then renews the caret line and sets the
    // colouring timers.
    void finish(py::object ed) {
        ed.attr("edit_separator")();  // each replacement is its own undo step
        ed.attr("tag_remove")("find_match", "1.0", "end");
        ed.attr("tag_remove")("sel", "1.0", "end");
        self.attr("_on_text_change")(ed, ed.is(self.attr("data_text")));
    }

    // Works on the current selection. With none, find_next makes one from the next match, so a
    // single press finds and replaces. In regex mode the pattern is applied to the selected piece
    // alone, and the editor is not changed if the pattern or template is bad.
    void replace_one() {
        py::object ed = active_editor(self);
        std::string a, b;
        // Tk raises a TclError for "sel.first" when nothing is selected, which here simply means
        // no. Other errors are passed on.
        auto read_sel = [&]() {
            try {
                a = str_of(ed.attr("index")("sel.first"));
                b = str_of(ed.attr("index")("sel.last"));
                return true;
            } catch (const py::error_already_set& e) {
                if (!is_tcl_error(e)) throw;
                return false;
            }
        };
        if (!read_sel()) {
            find_next();
            if (!read_sel()) {
                py::tuple fm = ed.attr("tag_ranges")("find_match");
                if (fm.size() < 2) return;
                a = str_of(fm[0]);
                b = str_of(fm[1]);
            }
        }
        std::string repl = replace_var.attr("get")().cast<std::string>();
        // Closes the undo step of earlier typing. Together with the separator in `finish` it makes
        // one undo take back this replacement and nothing else.
        ed.attr("edit_separator")();
        if (regex()) {
            std::wstring piece = to_wide(ed.attr("get")(a, b).cast<std::string>());
            std::wstring out;
            try {
                out = replace_first(piece, pattern(), to_wide(repl), cased());
            } catch (const RegexError&) {
                regex_error();
                return;
            }
            ed.attr("replace")(a, b, to_utf8(out));
        } else {
            ed.attr("replace")(a, b, repl);
        }
        finish(ed);
    }

    void replace_all_cmd() {
        py::object ed = active_editor(self);
        std::wstring pat = pattern();
        // An empty pattern would insert the replacement between every two characters.
        if (pat.empty()) return;
        // The text is read once, changed outside Tk and put back in one edit between two
        // separators, so that a single undo restores all occurrences.
        std::wstring text = to_wide(buffer_text(ed));
        std::pair<std::wstring, size_t> r;
        try {
            r = workbench::replace_all(text, pat, to_wide(replace_var.attr("get")().cast<std::string>()), regex(),
                                       cased());
        } catch (const RegexError&) {
            messagebox().attr("showerror")("Regex error", "Invalid regular expression", "parent"_a = dlg);
            return;
        }
        ed.attr("edit_separator")();
        // Tk keeps a newline of its own at the end of the text. Stopping at "end-1c" leaves it
        // out, as buffer_text did when reading, so the replacement adds no empty line.
        ed.attr("replace")("1.0", "end-1c", to_utf8(r.first));
        ed.attr("edit_separator")();
        ed.attr("tag_remove")("find_match", "1.0", "end");
        ed.attr("tag_remove")("sel", "1.0", "end");
        // The text is already replaced at this point, so an error while refreshing the caret line
        // or the timers is dropped.
        try {
            self.attr("_on_text_change")(ed, ed.is(self.attr("data_text")));
        } catch (const py::error_already_set&) {
        }
        ed.attr("tag_remove")("sel", "1.0", "end");
    }
};

// Builds the dialog, ties its buttons and keys to one FindDialog and then takes the input grab.
// The menu entries and shortcuts for finding and for replacing all lead here.
void open_find_replace_dialog(py::object self, py::object /*replace*/) {
    py::module_ tk = tkmod(), ttk = ttkmod();
    auto st = std::make_shared<FindDialog>();
    st->self = self;
    st->dlg = tk.attr("Toplevel")(self);
    py::object dlg = st->dlg;
    dlg.attr("title")("Find and Replace");
    dlg.attr("transient")(self);
    dlg.attr("resizable")(false, false);
    // The variables are kept in `st` and not only passed to the widgets: tkinter removes a
    // variable from Tcl when its Python object is collected, and the entries and check buttons
    // would lose their link.
    st->find_var = tk.attr("StringVar")("master"_a = dlg, "value"_a = "");
    st->replace_var = tk.attr("StringVar")("master"_a = dlg, "value"_a = "");
    st->regex_var = tk.attr("BooleanVar")("master"_a = dlg, "value"_a = false);
    st->case_var = tk.attr("BooleanVar")("master"_a = dlg, "value"_a = false);

    ttk.attr("Label")(dlg, "text"_a = "Find:").attr("grid")("row"_a = 0, "column"_a = 0, "sticky"_a = "w", "padx"_a = 6,
                                                             "pady"_a = 4);
    py::object find_entry = ttk.attr("Entry")(dlg, "textvariable"_a = st->find_var, "width"_a = 40);
    find_entry.attr("grid")("row"_a = 0, "column"_a = 1, "columnspan"_a = 4, "sticky"_a = "we", "padx"_a = 6, "pady"_a = 4);
    ttk.attr("Label")(dlg, "text"_a = "Replace:").attr("grid")("row"_a = 1, "column"_a = 0, "sticky"_a = "w",
                                                                "padx"_a = 6, "pady"_a = 4);
    py::object replace_entry = ttk.attr("Entry")(dlg, "textvariable"_a = st->replace_var, "width"_a = 40);
    replace_entry.attr("grid")("row"_a = 1, "column"_a = 1, "columnspan"_a = 4, "sticky"_a = "we", "padx"_a = 6,
                               "pady"_a = 4);
    ttk.attr("Checkbutton")(dlg, "text"_a = "Regex", "variable"_a = st->regex_var)
        .attr("grid")("row"_a = 2, "column"_a = 1, "sticky"_a = "w", "padx"_a = 6);
    ttk.attr("Checkbutton")(dlg, "text"_a = "Case sensitive", "variable"_a = st->case_var)
        .attr("grid")("row"_a = 2, "column"_a = 2, "columnspan"_a = 2, "sticky"_a = "w", "padx"_a = 6);

    // Taking args and kwargs lets one function serve as a button command, called with nothing, and
    // as a key binding, called with an event. The two replace functions take no arguments because
    // they are bound to no key.
    py::object find_next = py::cpp_function([st](py::args, py::kwargs) { return st->find_next(); });
    py::object find_prev = py::cpp_function([st](py::args, py::kwargs) { return st->find_prev(); });
    py::object replace_one = py::cpp_function([st]() { st->replace_one(); });
    py::object replace_all = py::cpp_function([st]() { st->replace_all_cmd(); });
    py::object dlg_undo = py::cpp_function([st](py::args, py::kwargs) {
        st->self.attr("_undo")();
        return py::str("break");
    });
    py::object dlg_redo = py::cpp_function([st](py::args, py::kwargs) {
        st->self.attr("_redo")();
        return py::str("break");
    });
    py::object hl = py::cpp_function([st](py::object a, py::object b) { highlight_match(st->self, a, b); });

    py::object row = ttk.attr("Frame")(dlg);
    row.attr("grid")("row"_a = 3, "column"_a = 0, "columnspan"_a = 5, "pady"_a = 6);
    const std::pair<const char*, py::object> buttons[] = {
        {"Prev", find_prev}, {"Next", find_next}, {"Replace", replace_one}, {"Replace All", replace_all},
        {"Close", dlg.attr("destroy")}};
    for (const auto& [label, cmd] : buttons)
        ttk.attr("Button")(row, "text"_a = label, "command"_a = cmd).attr("pack")("side"_a = "left", "padx"_a = 3);

    dlg.attr("bind")("<Return>", find_next);
    dlg.attr("bind")("<KP_Enter>", find_next);  // the keypad's Enter is Return too
    dlg.attr("bind")("<Shift-Return>", find_prev);
    // The dialog receives the keys while it holds the grab, so undo and redo are bound here as
    // well and passed on to the window's own methods.
    dlg.attr("bind")("<Control-z>", dlg_undo);
    dlg.attr("bind")("<Control-Z>", dlg_undo);
    dlg.attr("bind")("<Control-Shift-Z>", dlg_redo);
    dlg.attr("bind")("<Control-y>", dlg_redo);
    if (is_darwin()) {
        dlg.attr("bind")("<Command-z>", dlg_undo);
        dlg.attr("bind")("<Command-Z>", dlg_undo);
        dlg.attr("bind")("<Command-Shift-Z>", dlg_redo);
        dlg.attr("bind")("<Command-y>", dlg_redo);
    }
    // Handles for scripted use of the dialog.
    dlg.attr("find_entry") = find_entry;
    dlg.attr("replace_entry") = replace_entry;
    dlg.attr("regex_var") = st->regex_var;
    dlg.attr("case_var") = st->case_var;
    dlg.attr("_find_next") = find_next;
    dlg.attr("_find_prev") = find_prev;
    dlg.attr("_replace_one") = replace_one;
    dlg.attr("_replace_all") = replace_all;
    dlg.attr("_highlight_match") = hl;
    self.attr("_find_dialog") = dlg;

    find_entry.attr("focus_set")();
    try {
        // A grab fails on a window that is not on the screen yet, hence the wait. If the dialog is
        // closed meanwhile, or the grab is refused, it goes on without one.
        dlg.attr("wait_visibility")();
        dlg.attr("grab_set")();
    } catch (const py::error_already_set&) {
    }
}

// ---------------------------------------------------------------- documents

void show_save_error(const std::string& what) { messagebox().attr("showerror")("Save Error", what); }

// The value is the exception itself, so its text is the bare message, without the type name that
// what() puts in front.
std::string error_text(const py::error_already_set& e) { return str_of(e.value()); }

// ---------------------------------------------------------------- unsaved changes
//
// Each buffer remembers the text it held when it last matched its file (opened, saved,
// restored or made empty with no file); a buffer whose text differs is modified, shows a
// mark in its tab title, and closing the window asks about it.

const char* saved_field(bool data) { return data ? "_saved_data_text" : "_saved_model_text"; }

// Asked on every key: the text comes from the editor's mirror, never read back from Tk (whose
// cost grows with the square of the colour ranges on each line).
bool buffer_modified(py::object self, bool data) {
    // None counts as empty text, so a buffer that was never marked as saved is modified as soon as
    // it holds something.
    py::object saved = field(self, saved_field(data));
    std::string saved_text = saved.is_none() ? "" : str_of(saved);
    return buffer_text(self.attr(data ? "data_text" : "model_text")) != saved_text;
}

// Builds both titles from the file name and the state of the buffer, so it can be called at any
// time after a change: a changed model in plan.mod gives "Model: plan.mod *", and one without a
// file "Model *".
void refresh_tab_titles(py::object self) {
    py::object nb = field(self, "editor_notebook");
    if (nb.is_none()) return;
    for (bool data : {false, true}) {
        auto file = opt_str(field(self, data ? "data_file" : "model_file"));
        std::string title = std::string(data ? "Data" : "Model") + (file ? ": " + base_name(*file) : "");
        if (buffer_modified(self, data)) title += " *";
        py::object frame = self.attr(data ? "data_frame" : "model_frame");
        // This runs on edits, so the tab is written to only when its title really differs.
        if (str_of(nb.attr("tab")(frame, "text")) != title) nb.attr("tab")(frame, "text"_a = title);
    }
}

// `which`: "model", "data", or None for both.
void mark_saved(py::object self, py::object which) {
    // Call this only when the buffer agrees with its file or was just emptied: its present text
    // becomes the one buffer_modified compares with, and closing the window will not ask about it.
    for (bool data : {false, true}) {
        if (!which.is_none() && str_of(which) != (data ? "data" : "model")) continue;
        self.attr(saved_field(data)) = buffer_text(self.attr(data ? "data_text" : "model_text"));
    }
    refresh_tab_titles(self);
}

// The editor's "<<Modified>>" event: Tk raises it when its modified flag turns on, so the
// flag is turned off again to hear of the next change. Every change is coloured again, not
// only those of a key: a paste by the mouse or by the <<Paste>> event releases none.
void on_editor_modified(py::object self, py::object editor) {
    // A call that finds the flag off has no change to report. Returning here also ends the event
    // that turning the flag off may raise, so the handler does not feed itself.
    if (shutting_down(self) || !truth(editor.attr("edit_modified")())) return;
    editor.attr("edit_modified")(false);
    refresh_tab_titles(self);
    self.attr("_schedule_highlight")(editor, editor.is(self.attr("data_text")));
}

// The modal question about one modified buffer: "save", "discard" or "cancel" (also for
// Escape and the dialog's close button).
std::string ask_save_changes(py::object parent, const std::string& message) {
    py::module_ tk = tkmod(), ttk = ttkmod();
    // The buttons write their choice into this shared string before they destroy the dialog. It
    // starts as "cancel", so a dialog that goes away in some other manner leaves the studio window
    // open.
    auto answer = std::make_shared<std::string>("cancel");
    py::object dlg = tk.attr("Toplevel")(parent);
    dlg.attr("title")("Unsaved Changes");
    dlg.attr("transient")(parent);
    dlg.attr("resizable")(false, false);
    ttk.attr("Label")(dlg, "text"_a = message, "justify"_a = "left", "wraplength"_a = 420)
        .attr("pack")("padx"_a = 16, "pady"_a = py::make_tuple(16, 8), "anchor"_a = "w");
    py::object row = ttk.attr("Frame")(dlg);
    row.attr("pack")("padx"_a = 12, "pady"_a = py::make_tuple(4, 12), "anchor"_a = "e");
    auto choose = [answer, dlg](const char* a) {
        std::string choice = a;
        return py::cpp_function([answer, dlg, choice](py::args, py::kwargs) {
            *answer = choice;
            dlg.attr("destroy")();
        });
    };
    py::object save = ttk.attr("Button")(row, "text"_a = "Save", "command"_a = choose("save"));
    save.attr("pack")("side"_a = "left", "padx"_a = 4);
    ttk.attr("Button")(row, "text"_a = "Discard", "command"_a = choose("discard")).attr("pack")("side"_a = "left", "padx"_a = 4);
    ttk.attr("Button")(row, "text"_a = "Cancel", "command"_a = choose("cancel")).attr("pack")("side"_a = "left", "padx"_a = 4);
    dlg.attr("bind")("<Return>", choose("save"));
    dlg.attr("bind")("<KP_Enter>", choose("save"));
    dlg.attr("bind")("<Escape>", choose("cancel"));
    dlg.attr("protocol")("WM_DELETE_WINDOW", choose("cancel"));
    // Centred over the studio window.
    dlg.attr("update_idletasks")();
    // The requested sizes are valid only after update_idletasks. Half the spare width centres the
    // dialog, and a third of the spare height puts it above the middle: a window at x 100 that is
    // 1000 wide with a dialog 400 wide gives 100 + 600 / 2 = 400. Negative results become 0 below,
    // which keeps the title bar within reach.
    int x = parent.attr("winfo_rootx")().cast<int>() +
            (parent.attr("winfo_width")().cast<int>() - dlg.attr("winfo_reqwidth")().cast<int>()) / 2;
    int y = parent.attr("winfo_rooty")().cast<int>() +
            (parent.attr("winfo_height")().cast<int>() - dlg.attr("winfo_reqheight")().cast<int>()) / 3;
    dlg.attr("geometry")("+" + std::to_string(std::max(x, 0)) + "+" + std::to_string(std::max(y, 0)));
    save.attr("focus_set")();
    try {
        dlg.attr("wait_visibility")();
        dlg.attr("grab_set")();
    } catch (const py::error_already_set& e) {
        if (!is_tcl_error(e)) throw;
    }
    // Runs the event loop until the dialog is destroyed; the answer is settled only when this
    // returns.
    parent.attr("wait_window")(dlg);
    return *answer;
}

bool save_buffer(py::object self, bool data, bool ask);

// Before the window closes: for each modified buffer, save, discard or cancel the close.
bool settle_unsaved_buffers(py::object self) {
    // The model is asked about first, then the data. "discard" goes on to the next buffer, while a
    // cancel or a save that did not happen returns false and keeps the window open; a model saved
    // by then stays saved. The question is looked up on the module at each call, so a replacement
    // set there is used.
    for (bool data : {false, true}) {
        if (!buffer_modified(self, data)) continue;
        auto file = opt_str(field(self, data ? "data_file" : "model_file"));
        std::string what = data ? "data" : "model";
        std::string message = file ? "The " + what + " in " + base_name(*file) +
                                         " has changes that are not saved.\nSave them before closing?"
                                   : "The " + what + " has never been saved.\nSave it before closing?";
        std::string answer = str_of(mod().attr("_ask_save_changes")(self, message));
        if (answer == "discard") continue;
        if (answer != "save" || !save_buffer(self, data, false)) return false;
    }
    return true;
}

// Writes one buffer. `ask` forces the dialog (Save As). The path becomes the buffer's file
// only once the text is on disk, so a failed save keeps the old file name.
bool save_buffer(py::object self, bool data, bool ask) {
    // Returns true only when the text has been written. A dismissed dialog and a failed write both
    // give false, which settle_unsaved_buffers takes as a reason not to close.
    const char* fname = data ? "data_file" : "model_file";
    std::optional<std::string> path = ask ? std::nullopt : opt_str(field(self, fname));
    if (!path) {
        py::list types;
        types.append(py::make_tuple(data ? "Data files" : "Model files", data ? "*.dat" : "*.mod"));
        types.append(py::make_tuple("All files", "*.*"));
        py::object answer = filedialog().attr("asksaveasfilename")("defaultextension"_a = data ? ".dat" : ".mod",
                                                                  "filetypes"_a = types);
        // A dismissed file dialog gives an empty string or an empty tuple, depending on the
        // platform, so the truth value is tested and not the type.
        if (answer.is_none() || !truth(answer)) return false;
        path = str_of(answer);
    }
    py::object ed = self.attr(data ? "data_text" : "model_text");
    // The buffer's own file says whether the text ends with a line feed, also for Save As.
    auto own = opt_str(field(self, fname));
    try {
        atomic_write(*path, text_for_file(own ? *own : *path, buffer_text(ed)));
    } catch (const std::exception& e) {
        show_save_error(std::string("Failed to save ") + (data ? "data" : "model") + " file:\n" + e.what());
        return false;
    }
    // The text is on disk from here on. Trouble with the tab title or the session file is dropped,
    // so that it does not turn a good save into a failure.
    self.attr(fname) = *path;
    try {
        self.attr("editor_notebook")
            .attr("tab")(self.attr(data ? "data_frame" : "model_frame"),
                         "text"_a = std::string(data ? "Data: " : "Model: ") + base_name(*path));
    } catch (const py::error_already_set&) {
    }
    try { self.attr("_save_session")(); } catch (const py::error_already_set&) {}
    mark_saved(self, py::str(data ? "data" : "model"));
    return true;
}

// Loads a chosen file into one editor. The file is read and decoded in full before the editor is
// touched, so a failed open leaves the text, the file name and the title as they were.
void open_buffer(py::object self, bool data) {
    py::list types;
    types.append(py::make_tuple(data ? "Data files" : "Model files", data ? "*.dat" : "*.mod"));
    types.append(py::make_tuple("All files", "*.*"));
    py::object answer = filedialog().attr("askopenfilename")("filetypes"_a = types);
    if (answer.is_none() || !truth(answer)) return;
    std::string path = str_of(answer);
    std::string text;
    try {
        text = read_utf8_file(path);
    } catch (const DecodeError& e) {
        messagebox().attr("showerror")("Open Error", "Cannot open " + path + ": the file is not UTF-8 text (" +
                                                         e.what() + ").\nThe editor was left unchanged.");
        return;
    } catch (const std::exception& e) {
        messagebox().attr("showerror")("Open Error", "Cannot open " + path + ":\n" + e.what());
        return;
    }
    py::object ed = self.attr(data ? "data_text" : "model_text");
    ed.attr("delete")("1.0", "end");
    ed.attr("insert")("1.0", text);
    self.attr(data ? "data_file" : "model_file") = path;
    self.attr("highlight")(ed, data);
    py::object frame = self.attr(data ? "data_frame" : "model_frame");
    self.attr("editor_notebook").attr("tab")(frame, "text"_a = std::string(data ? "Data: " : "Model: ") + base_name(path));
    // Must follow both the insert and the new file name: it takes the editor's present text as the
    // saved one and builds the tab title from the name.
    mark_saved(self, py::str(data ? "data" : "model"));
    self.attr("editor_notebook").attr("select")(frame);
    // Called directly because selecting a tab that is already in front raises no event. The focus,
    // colours and caret line are thus renewed in both cases.
    self.attr("on_tab_changed")(py::none());
}

// Puts both buffers on disk and returns the two paths. Each goes to the given target, else to the
// buffer's own file, else to a file in the run folder. If either write fails, a message is shown
// and the result is (None, None), so callers have to check for None.
py::object ensure_model_data_saved(py::object self, py::object model_target, py::object data_target) {
    try {
        std::string tmp = run_folder();
        // The user's files are written through their links; the run folder's own files are
        // replaced, never followed.
        auto save = [&](py::object target, const char* fname, const char* fallback, const char* editor) {
            std::string text = buffer_text(self.attr(editor));
            auto path = opt_str(target);
            if (!path) path = opt_str(field(self, fname));
            if (path) {
                auto own = opt_str(field(self, fname));
                atomic_write(*path, text_for_file(own ? *own : *path, text));
                return *path;
            }
            std::string own = tmp + "/" + fallback;
            atomic_write(own, text, Links::replace);
            return own;
        };
        std::string mp = save(model_target, "model_file", "temp_model.mod", "model_text");
        std::string dp = save(data_target, "data_file", "temp_data.dat", "data_text");
        // A buffer counts as saved only if it went to its own file. A copy at another target or in
        // the run folder leaves the mark in the tab, and a buffer without a file compares unequal
        // to every path.
        if (mp == opt_str(field(self, "model_file"))) mark_saved(self, py::str("model"));
        if (dp == opt_str(field(self, "data_file"))) mark_saved(self, py::str("data"));
        return py::make_tuple(mp, dp);
    } catch (const py::error_already_set& e) {
        show_save_error("Failed to write temp files: " + error_text(e));
    } catch (const std::exception& e) {
        show_save_error(std::string("Failed to write temp files: ") + e.what());
    }
    return py::make_tuple(py::none(), py::none());
}

// Empties both editors and forgets their files. mark_saved comes last, so that the empty texts
// become the saved ones and the titles carry no mark.
void reset_editors(py::object self) {
    self.attr("model_text").attr("delete")("1.0", "end");
    self.attr("data_text").attr("delete")("1.0", "end");
    self.attr("model_file") = py::none();
    self.attr("data_file") = py::none();
    py::object nb = self.attr("editor_notebook");
    nb.attr("tab")(self.attr("model_frame"), "text"_a = "Model");
    nb.attr("tab")(self.attr("data_frame"), "text"_a = "Data");
    mark_saved(self, py::none());
}

void new_model(py::object self) {
    reset_editors(self);
    self.attr("editor_notebook").attr("select")(self.attr("model_frame"));
    self.attr("highlight")(self.attr("model_text"), false, true);
    self.attr("highlight")(self.attr("data_text"), true, true);
    self.attr("status_var").attr("set")("New model created. Ready.");
    set_pane_text(self, "New model created. Ready.\n");
}

// Runs `step`; an ordinary error ends the step and nothing else.
template <class F>
void guarded(F&& step) {
    // Python's KeyboardInterrupt and SystemExit do not derive from Exception, so the test lets
    // them through. Ordinary Python errors and C++ exceptions end here without a message.
    try {
        step();
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (const std::exception&) {
    }
}

void new_session(py::object self) {
    // The steps run in separate guarded calls, so that a widget that fails does not keep the
    // history from being cleared or the session file from being removed. Only what escapes them
    // reaches the message at the end.
    try {
        guarded([&] { self.attr("model_text").attr("delete")("1.0", "end"); });
        guarded([&] { self.attr("data_text").attr("delete")("1.0", "end"); });
        self.attr("model_file") = py::none();
        self.attr("data_file") = py::none();
        guarded([&] {
            py::object nb = self.attr("editor_notebook");
            nb.attr("tab")(self.attr("model_frame"), "text"_a = "Model");
            nb.attr("tab")(self.attr("data_frame"), "text"_a = "Data");
            nb.attr("select")(self.attr("model_frame"));
        });
        guarded([&] {
            self.attr("highlight")(self.attr("model_text"), false);
            self.attr("highlight")(self.attr("data_text"), true);
            self.attr("_update_caret_position")(self.attr("model_text"));
        });
        history(self).clear();
        // A batched save still pending would bring the old history back into the file.
        py::object pending = field(self, "_session_save_after");
        if (!pending.is_none()) {
            guarded([&] { self.attr("after_cancel")(pending); });
            self.attr("_session_save_after") = py::none();
        }
        try {
            std::string path = session_file_path();
            struct stat st{};
            // lstat looks at the link itself, so a link whose target is gone is found too, and
            // unlink removes the link and not its target. A file that does not exist is skipped
            // without an error; a failed removal is logged and the rest goes on.
            if (::lstat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0)
                throw FileError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path + "'",
                                errno);
        } catch (const std::exception& e) {
            log_error("Failed to remove .zemra_session file during new_session", e.what());
        }
        if (has(self, "request_listbox")) guarded([&] { self.attr("request_listbox").attr("delete")(0, "end"); });
        guarded([&] {
            py::object out = field(self, "output_text");
            if (out.is_none() || !truth(out.attr("winfo_exists")())) return;
            out.attr("config")("state"_a = "normal");
            out.attr("delete")("1.0", "end");
            out.attr("insert")("end", "Session cleared.\n");
            out.attr("config")("state"_a = "disabled");
        });
        guarded([&] { mark_saved(self, py::none()); });
        guarded([&] {
            py::object status = self.attr("status_var");
            status.attr("set")("Session cleared.");
            // Selecting the Model tab queues a tab change whose handler writes the caret
            // status; this message is the last word all the same.
            self.attr("after_idle")(status.attr("set"), "Session cleared.");
        });
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_error("Error while creating new session", error_text(e));
        guarded([&] { messagebox().attr("showerror")("Session Error", "Failed to clear session: " + error_text(e)); });
    } catch (const std::exception& e) {
        log_error("Error while creating new session", e.what());
        guarded([&] { messagebox().attr("showerror")("Session Error", std::string("Failed to clear session: ") + e.what()); });
    }
}

void delete_selected_request(py::object self) {
    py::object lb = self.attr("request_listbox");
    OutputHistory& h = history(self);
    // The selected row comes first, and the row remembered by on_request_right_click is the
    // fallback. A remembered row can be out of date after a deletion, hence the check against the
    // number of ids.
    std::optional<size_t> row;
    py::tuple sel = lb.attr("curselection")();
    if (sel.size() > 0) row = sel[0].cast<size_t>();
    else if (py::object r = field(self, "_last_request_popup_index"); !r.is_none()) row = r.cast<size_t>();
    if (!row || *row >= h.ids().size()) return;
    if (!truth(messagebox().attr("askyesno")("Delete Session", "Delete the selected session?"))) return;
    // The history and the list lose the same row, which keeps row k equal to ids()[k] for the code
    // below.
    h.remove_row(*row);
    lb.attr("delete")(*row);
    if (!h.ids().empty()) {
        // Selects the session that moved up into the gap, or the new last one: of a, b, c,
        // deleting row 2 gives min(2, 1) = 1, which is b.
        size_t next = std::min(*row, h.ids().size() - 1);
        select_row(lb, next);
        h.viewing = h.ids()[next];
        set_pane_text(self, h.text_of(h.ids()[next]));
    } else {
        set_pane_text(self, "");
    }
    // The file must not keep a session the list no longer has.
    self.attr("_save_session")();
    self.attr("status_var").attr("set")("Session deleted.");
}

void on_request_right_click(py::object self, py::object event) {
    if (event.is_none()) return;
    py::object lb = self.attr("request_listbox");
    // Tk gives -1 for an empty list, in which case the remembered row is cleared. Otherwise the
    // row nearest the pointer is selected, also for a click below the last one, so the menu acts
    // on a row the user can see.
    int row = lb.attr("nearest")(event.attr("y")).cast<int>();
    lb.attr("selection_clear")(0, "end");
    if (row >= 0) {
        lb.attr("selection_set")(row);
        lb.attr("activate")(row);
        self.attr("_last_request_popup_index") = row;
    } else {
        self.attr("_last_request_popup_index") = py::none();
    }
    py::object menu = self.attr("request_context_menu");
    try {
        // A popup menu may leave a grab behind that keeps the mouse from the rest of the window,
        // so it is released whether the menu was shown or failed.
        menu.attr("tk_popup")(event.attr("x_root"), event.attr("y_root"));
    } catch (...) {
        menu.attr("grab_release")();
        throw;
    }
    menu.attr("grab_release")();
}


// ---------------------------------------------------------------- building the window

void setup_tag_configs(py::object self) {
    // Sets the look of the tags in both editors; the highlighting then only has to place tags. It
    // needs the editors, so it runs after setup_panes.
    py::object m = self.attr("model_text"), d = self.attr("data_text");
    for (const auto& [tag, color] : token_colors()) {
        m.attr("tag_configure")(tag, "foreground"_a = color);
        d.attr("tag_configure")(tag, "foreground"_a = color);
    }
    // Tk ranks a tag above those made before it, so ERROR, set after the token colours, shows over
    // them on the same characters.
    for (py::object ed : {m, d}) ed.attr("tag_configure")("ERROR", "background"_a = "#e06c75", "foreground"_a = "black");
    // A tag with a font of its own does not follow the font of its widget, so change_font_size has
    // to set this one again for each new size.
    m.attr("tag_configure")("COMMENT", "font"_a = py::make_tuple("Consolas", self.attr("current_font_size"), "italic"));
}

// The window, the paned window and the text widgets are plain Tk widgets that take no ttk style,
// so their colours are set by hand. Every name but "darkly" gets the light set. The `has` tests
// allow a call before all widgets exist.
void apply_theme_colors(py::object self) {
    bool dark = str_of(self.attr("theme_var").attr("get")()) == "darkly";
    const char* win_bg = dark ? "#212529" : "#f8f9fa";
    const char* ed_bg = dark ? "#2b3035" : "#ffffff";
    const char* ed_fg = dark ? "#e9ecef" : "#212529";
    const char* out_bg = dark ? "#212529" : "#f8f9fa";
    const char* out_fg = dark ? "#e9ecef" : "#212529";
    const char* err_fg = dark ? "white" : "black";
    const char* pane_bg = dark ? "#2b3035" : "#e9ecef";
    try { self.attr("configure")("bg"_a = win_bg); } catch (const py::error_already_set&) {}
    if (has(self, "editor_output_paned") && truth(self.attr("editor_output_paned").attr("winfo_exists")())) {
        try {
            self.attr("editor_output_paned")
                .attr("configure")("bg"_a = pane_bg, "bd"_a = 0, "relief"_a = "flat", "sashrelief"_a = "flat");
        } catch (const py::error_already_set&) {
        }
    }
    for (const char* name : {"model_text", "data_text"})
        if (has(self, name))
            self.attr(name).attr("configure")("bg"_a = ed_bg, "fg"_a = ed_fg, "insertbackground"_a = ed_fg,
                                              "relief"_a = "flat", "bd"_a = 0);
    if (has(self, "output_text"))
        self.attr("output_text").attr("configure")("bg"_a = out_bg, "fg"_a = out_fg, "relief"_a = "flat", "bd"_a = 0);
    try {
        self.attr("style").attr("configure")("Editor.TFrame", "background"_a = ed_bg);
    } catch (const py::error_already_set&) {
    }
    for (const char* name : {"model_text", "data_text"})
        if (has(self, name))
            self.attr(name).attr("tag_configure")("ERROR", "background"_a = "#e06c75", "foreground"_a = err_fg);
}

// Types other than str and names other than the two known ones are ignored without an error.
void set_theme(py::object self, py::object theme) {
    if (!py::isinstance<py::str>(theme)) return;
    std::string name = theme.cast<std::string>();
    if (name != "flatly" && name != "darkly") return;
    // Set before `_apply_theme_colors`, which reads the name back from this variable, and before
    // `_save_settings`, which writes it to the file.
    self.attr("theme_var").attr("set")(name);
    try {
        self.attr("style").attr("theme_use")(name);
    } catch (const py::error_already_set&) {
        self.attr("style") = py::module_::import("ttkbootstrap").attr("Style")("theme"_a = name);
    }
    self.attr("_apply_theme_colors")();
    self.attr("highlight")(self.attr("model_text"), "is_data"_a = false);
    self.attr("highlight")(self.attr("data_text"), "is_data"_a = true);
    self.attr("_save_settings")();
}

void change_font_size(py::object self, py::object size_obj) {
    int size = size_obj.cast<int>();
    // The attribute is what save_settings writes, and the variable moves the mark in the font
    // menu. Both are set, so that a call from outside the menu keeps them in step.
    self.attr("current_font_size") = size;
    self.attr("font_size_var").attr("set")(size);
    py::object fam = self.attr("editor_font_family");
    self.attr("model_text").attr("configure")("font"_a = py::make_tuple(fam, size));
    self.attr("data_text").attr("configure")("font"_a = py::make_tuple(fam, size));
    // The output is one point smaller than the editors, except at 10 and below, where it stays the
    // same: 12 gives 11 and 10 gives 10.
    self.attr("output_text").attr("configure")("font"_a = py::make_tuple(fam, size > 10 ? size - 1 : size));
    self.attr("model_text").attr("tag_configure")("COMMENT", "font"_a = py::make_tuple("Consolas", size, "italic"));
    self.attr("_update_caret_position")(active_editor(self));
    self.attr("_save_settings")();
}

py::object scrolled_text(py::object parent, py::kwargs opts) {
    return py::module_::import("tkinter.scrolledtext").attr("ScrolledText")(parent, **opts);
}

// Builds the notebook with the two editors and leaves them in the attributes by which the other
// methods find them. The bound handlers are looked up on the window here, so these methods must
// already be on the class.
void setup_editors(py::object self, py::object parent) {
    py::module_ ttk = ttkmod();
    py::object frame = ttk.attr("Frame")(parent, "relief"_a = "flat", "borderwidth"_a = 0);
    parent.attr("add")(frame, "stretch"_a = "always");
    py::object nb = ttk.attr("Notebook")(frame);
    nb.attr("pack")("fill"_a = "both", "expand"_a = 1);
    self.attr("editor_notebook") = nb;
    py::object font = py::make_tuple(self.attr("editor_font_family"), self.attr("current_font_size"));
    auto make_editor = [&](const char* frame_name, const char* text_name) {
        py::object f = ttk.attr("Frame")(nb, "style"_a = "Editor.TFrame");
        self.attr(frame_name) = f;
        py::object t = scrolled_text(f, py::dict("wrap"_a = "none", "undo"_a = true, "font"_a = font, "bg"_a = "#ffffff",
                                                 "fg"_a = "#212529", "insertbackground"_a = "#212529",
                                                 "relief"_a = "flat", "bd"_a = 0));
        t.attr("pack")("fill"_a = "both", "expand"_a = 1, "padx"_a = 5, "pady"_a = 5);
        self.attr(text_name) = t;
        return t;
    };
    py::object m = make_editor("model_frame", "model_text");
    track_edits(m);
    py::object on_model = callback([self]() {
        self.attr("_on_text_change")(self.attr("model_text"), false);
        return py::none();
    });
    py::object on_data = callback([self]() {
        self.attr("_on_text_change")(self.attr("data_text"), true);
        return py::none();
    });
    // Key releases include the arrow keys, and the mouse button covers clicks, so the caret line
    // also follows moves that change no text. The text changes themselves are reported by
    // <<Modified>>, bound below.
    m.attr("bind")("<KeyRelease>", on_model);
    m.attr("bind")("<ButtonRelease-1>", on_model);
    // The handler returns "break", which keeps the text widget's own binding for this key from
    // running after it.
    m.attr("bind")("<Control-Key-a>", self.attr("_select_all_model"));
    py::object d = make_editor("data_frame", "data_text");
    track_edits(d);
    d.attr("bind")("<KeyRelease>", on_data);
    d.attr("bind")("<ButtonRelease-1>", on_data);
    d.attr("bind")("<Control-Key-a>", self.attr("_select_all_data"));
    for (py::object ed : {m, d}) {
        // These handlers return "break"; without it the text widget's own undo would run as well
        // and take back a second step. Redo is bound with both cases of the letter because Shift
        // and Caps Lock change which one Tk reports.
        ed.attr("bind")("<Control-z>", self.attr("_undo_shortcut"));
        ed.attr("bind")("<Control-Shift-Z>", self.attr("_redo_shortcut"));
        ed.attr("bind")("<Control-Shift-z>", self.attr("_redo_shortcut"));
    }
    if (is_darwin())
        for (py::object ed : {m, d}) {
            ed.attr("bind")("<Command-z>", self.attr("_undo_shortcut"));
            ed.attr("bind")("<Command-Shift-Z>", self.attr("_redo_shortcut"));
        }
    for (py::object ed : {m, d})
        ed.attr("bind")("<<Modified>>", callback([self, ed]() {
            on_editor_modified(self, ed);
            return py::none();
        }));
    // The order counts: active_editor, the tab handler and the save commands take tab 0 for the
    // model and any other for the data.
    nb.attr("add")(self.attr("model_frame"), "text"_a = "Model");
    nb.attr("add")(self.attr("data_frame"), "text"_a = "Data");
    nb.attr("bind")("<<NotebookTabChanged>>", self.attr("on_tab_changed"));
    self.attr("editor_frame") = frame;
}

// Builds the lower pane: the output on the left and the list of sessions, with its scroll bar and
// context menu, on the right. The output starts disabled, so code that writes to it must switch
// its state for the write.
void setup_output(py::object self, py::object parent) {
    py::module_ tk = tkmod(), ttk = ttkmod();
    py::object out_frame = ttk.attr("Frame")(parent, "relief"_a = "flat", "borderwidth"_a = 0);
    py::object container = ttk.attr("Frame")(out_frame);
    container.attr("pack")("fill"_a = "both", "expand"_a = 1, "padx"_a = 5, "pady"_a = py::make_tuple(0, 5));
    // Only column 0 has a weight, so all extra width goes to the output and the list keeps its
    // own.
    container.attr("columnconfigure")(0, "weight"_a = 1);
    container.attr("columnconfigure")(1, "weight"_a = 0);
    container.attr("rowconfigure")(0, "weight"_a = 1);
    py::object left = ttk.attr("Frame")(container);
    left.attr("grid")("row"_a = 0, "column"_a = 0, "sticky"_a = "nsew");
    int size = self.attr("current_font_size").cast<int>();
    py::object out = scrolled_text(left, py::dict("wrap"_a = "word", "height"_a = 12,
                                                  "font"_a = py::make_tuple(self.attr("editor_font_family"), size - 1),
                                                  "state"_a = "disabled", "bg"_a = "#f8f9fa", "fg"_a = "#212529",
                                                  "relief"_a = "flat", "bd"_a = 0));
    out.attr("pack")("fill"_a = "both", "expand"_a = 1);
    self.attr("output_text") = out;
    py::object right = ttk.attr("Frame")(container, "width"_a = 220);
    right.attr("grid")("row"_a = 0, "column"_a = 1, "sticky"_a = "ns", "padx"_a = py::make_tuple(8, 0));
    right.attr("rowconfigure")(0, "weight"_a = 1);
    // Without exportselection off, selecting text in an editor would clear the selected row of the
    // list.
    py::object lb = tk.attr("Listbox")(right, "exportselection"_a = false, "height"_a = 12);
    py::object sb = tk.attr("Scrollbar")(right, "orient"_a = "vertical", "command"_a = lb.attr("yview"));
    lb.attr("configure")("yscrollcommand"_a = sb.attr("set"));
    lb.attr("grid")("row"_a = 0, "column"_a = 0, "sticky"_a = "nsew");
    sb.attr("grid")("row"_a = 0, "column"_a = 1, "sticky"_a = "ns");
    self.attr("request_listbox") = lb;
    lb.attr("bind")("<<ListboxSelect>>", self.attr("_on_request_select"));
    py::object menu = tk.attr("Menu")(self, "tearoff"_a = 0);
    menu.attr("add_command")("label"_a = "Delete Session", "command"_a = self.attr("_delete_selected_request"));
    self.attr("request_context_menu") = menu;
    lb.attr("bind")("<Button-3>", self.attr("_on_request_right_click"));
    // Tk on the Mac may report the right button as Button-2, and a click with Control held is the
    // usual way to open a context menu there, so both lead to the same handler.
    if (is_darwin()) {
        lb.attr("bind")("<Button-2>", self.attr("_on_request_right_click"));
        lb.attr("bind")("<Control-Button-1>", self.attr("_on_request_right_click"));
    }
    parent.attr("add")(out_frame, "minsize"_a = 150);
}

// The editors are added first and so stand above the output. The pane is stored before its
// contents are built, and setup_status_bar and apply_theme_colors look for it under this name.
void setup_panes(py::object self) {
    py::object paned = tkmod().attr("PanedWindow")(self, "orient"_a = "vertical", "sashrelief"_a = "flat", "bd"_a = 0,
                                                   "bg"_a = "#e9ecef", "sashwidth"_a = 6, "showhandle"_a = false,
                                                   "relief"_a = "flat");
    paned.attr("pack")("fill"_a = "both", "expand"_a = 1, "padx"_a = 5, "pady"_a = 5);
    self.attr("editor_output_paned") = paned;
    self.attr("_setup_editors")(paned);
    self.attr("_setup_output")(paned);
}

// Creates status_var, which show_caret_status and the messages of other methods write to, so it
// has to run before the first of them. The label follows the variable without further calls.
void setup_status_bar(py::object self) {
    py::object var = tkmod().attr("StringVar")("master"_a = self, "value"_a = "Ready");
    self.attr("status_var") = var;
    py::object label = ttkmod().attr("Label")(self, "textvariable"_a = var, "relief"_a = "flat", "anchor"_a = "w");
    // Packed ahead of the panes so that tall editors never push it out of the window.
    py::object panes = field(self, "editor_output_paned");
    if (panes.is_none()) label.attr("pack")("side"_a = "bottom", "fill"_a = "x");
    else label.attr("pack")("side"_a = "bottom", "fill"_a = "x", "before"_a = panes);
}

// Reads the variables `solver`, `font_size_var` and `theme_var` and looks up each command on the
// window, so init must create the variables first. The accelerator texts are only shown; the keys
// themselves are bound in bind_shortcuts and setup_editors.
void setup_menu(py::object self) {
    py::module_ tk = tkmod();
    py::object Menu = tk.attr("Menu");
    py::object bar = Menu(self);
    self.attr("menubar") = bar;
    auto cmd = [](py::object menu, const char* label, py::object command, const char* acc = nullptr) {
        if (acc) menu.attr("add_command")("label"_a = label, "command"_a = command, "accelerator"_a = accel(acc));
        else menu.attr("add_command")("label"_a = label, "command"_a = command);
    };
    py::object file = Menu(bar, "tearoff"_a = 0);
    cmd(file, "New Model", self.attr("new_model"), "N");
    cmd(file, "New Session", self.attr("new_session"));
    file.attr("add_separator")();
    cmd(file, "Open Model...", self.attr("open_model"));
    cmd(file, "Open Data...", self.attr("open_data"));
    file.attr("add_separator")();
    cmd(file, "Save", self.attr("save_current_buffer"), "S");
    cmd(file, "Save As...", self.attr("save_current_buffer_as"));
    cmd(file, "Export model...", self.attr("export_model"));
    file.attr("add_separator")();
    cmd(file, "Exit", self.attr("_on_close"));
    bar.attr("add_cascade")("label"_a = "File", "menu"_a = file);

    py::object edit = Menu(bar, "tearoff"_a = 0);
    cmd(edit, "Undo", self.attr("_undo"), "Z");
    edit.attr("add_command")("label"_a = "Redo", "command"_a = self.attr("_redo"), "accelerator"_a = "Shift+" + accel("Z"));
    edit.attr("add_separator")();
    cmd(edit, "Find...", self.attr("_open_find_replace_dialog"), "F");
    cmd(edit, "Replace...", self.attr("_replace_cmd"), "H");
    bar.attr("add_cascade")("label"_a = "Edit", "menu"_a = edit);

    py::object run = Menu(bar, "tearoff"_a = 0);
    self.attr("run_menu") = run;
    cmd(run, "Solve Model", self.attr("run_model"), "R");
    py::object solver = Menu(run, "tearoff"_a = 0);
    solver.attr("add_radiobutton")("label"_a = "Gurobi", "variable"_a = self.attr("solver"), "value"_a = "gurobi");
    solver.attr("add_radiobutton")("label"_a = "Scipy (HiGHS)", "variable"_a = self.attr("solver"), "value"_a = "scipy");
    run.attr("add_cascade")("label"_a = "Solver", "menu"_a = solver);
    bar.attr("add_cascade")("label"_a = "Solve", "menu"_a = run);

    py::object genai = Menu(bar, "tearoff"_a = 0);
    self.attr("genai_menu") = genai;
    // Gives the menu one disabled line, so that it does not open empty while the models are still
    // being looked up.
    genai.attr("add_command")("label"_a = "Loading models...", "state"_a = "disabled");
    bar.attr("add_cascade")("label"_a = "GenAI", "menu"_a = genai);

    py::object settings = Menu(bar, "tearoff"_a = 0);
    py::object fonts = Menu(settings, "tearoff"_a = 0);
    // A size from the settings file that is not listed here is used all the same; the menu then
    // marks no entry. Each command carries the size of its own entry, so it agrees with the value
    // Tk has just put into the variable.
    const std::pair<int, const char*> sizes[] = {
        {10, "Small (10)"}, {12, "Medium (12)"}, {14, "Large (14)"}, {16, "Extra Large (16)"}};
    for (const auto& [size, label] : sizes)
        fonts.attr("add_radiobutton")("label"_a = label, "variable"_a = self.attr("font_size_var"), "value"_a = size,
                                      "command"_a = self.attr("_make_change_font_cmd")(size));
    settings.attr("add_cascade")("label"_a = "Font Size", "menu"_a = fonts);
    py::object themes = Menu(settings, "tearoff"_a = 0);
    themes.attr("add_radiobutton")("label"_a = "Light (Flatly)", "variable"_a = self.attr("theme_var"),
                                   "value"_a = "flatly", "command"_a = self.attr("_make_theme_cmd")("flatly"));
    themes.attr("add_radiobutton")("label"_a = "Dark (Darkly)", "variable"_a = self.attr("theme_var"),
                                   "value"_a = "darkly", "command"_a = self.attr("_make_theme_cmd")("darkly"));
    settings.attr("add_cascade")("label"_a = "Theme", "menu"_a = themes);
    bar.attr("add_cascade")("label"_a = "Settings", "menu"_a = settings);

    py::object help = Menu(bar, "tearoff"_a = 0);
    cmd(help, "User Guide", self.attr("_user_guide_cmd"));
    cmd(help, "Examples", self.attr("_examples_cmd"));
    cmd(help, "GitHub", self.attr("_project_site_cmd"));
    help.attr("add_separator")();
    cmd(help, "About", self.attr("show_about"));
    bar.attr("add_cascade")("label"_a = "Help", "menu"_a = help);
    self.attr("config")("menu"_a = bar);
}

// Tries the icon as an open stream first and, if that fails, as a file on disk. A missing Pillow
// or a failure of both ways only prints a line, as the window works without an icon.
void set_icon(py::object self) {
    py::object img = mod().attr("PILImage"), imgtk = mod().attr("PILImageTk");
    if (img.is_none() || imgtk.is_none()) {
        print_line("Pillow not installed. Cannot set application icon.");
        return;
    }
    try {
        py::module_ res = py::module_::import("importlib.resources");
        try {
            py::object stream = res.attr("files")("zemra.icon").attr("joinpath")("mindset.png").attr("open")("rb");
            py::object ok;
            try {
                // Pillow reads the pixels only when they are needed, so the stream has to stay
                // open until the photo is made. It is closed on both the good and the failing
                // route.
                py::object photo = imgtk.attr("PhotoImage")(img.attr("open")(stream), "master"_a = self);
                self.attr("iconphoto")(false, photo);
                stream.attr("close")();
                return;
            } catch (...) {
                stream.attr("close")();
                throw;
            }
        } catch (const py::error_already_set&) {
        }
        // as_file may unpack the image into a temporary file that lasts until `__exit__`. C++ has
        // no `with`, so `__enter__` and `__exit__` are called by hand, the latter also before an
        // error is passed on.
        py::object ctx = res.attr("as_file")(res.attr("files")("zemra.icon").attr("joinpath")("mindset.png"));
        py::object path = ctx.attr("__enter__")();
        try {
            py::object photo = imgtk.attr("PhotoImage")(img.attr("open")(path), "master"_a = self);
            // Tk takes a snapshot of the image during this call, so the photo need not be kept
            // afterwards.
            self.attr("iconphoto")(false, photo);
        } catch (...) {
            ctx.attr("__exit__")(py::none(), py::none(), py::none());
            throw;
        }
        ctx.attr("__exit__")(py::none(), py::none(), py::none());
    } catch (const py::error_already_set& e) {
        print_line("Error loading icon: " + error_text(e));
    }
}

// bind_all makes the keys work whichever widget has the focus. The handlers are looked up by name
// here, so a name in the table without a method on the class makes the window fail to build. On
// the Mac the Command keys are added and the Control keys stay.
void bind_shortcuts(py::object self) {
    const std::pair<const char*, const char*> rows[] = {
        {"s", "save_current_buffer"}, {"n", "_new_model_shortcut"}, {"r", "_run_model_shortcut"},
        {"g", "_genai_generate_shortcut"}, {"i", "_genai_feedback_shortcut"},
        {"e", "_genai_solve_and_explain_shortcut"}, {"f", "_find_shortcut"}, {"h", "_replace_shortcut"}};
    for (const auto& [key, handler] : rows) self.attr("bind_all")(std::string("<Control-") + key + ">", self.attr(handler));
    if (is_darwin())
        for (const auto& [key, handler] : rows)
            self.attr("bind_all")(std::string("<Command-") + key + ">", self.attr(handler));
}

// Asks about unsaved buffers first and returns with nothing stopped or closed if the user cancels.
// Once shutting down has begun, a second call does not ask again.
void on_close(py::object self) {
    if (!shutting_down(self) && !settle_unsaved_buffers(self)) return;
    // Set before anything is torn down: from here on, highlight timers and <<Modified>> events see
    // the flag and return at once.
    self.attr("_shutting_down") = true;
    // A run that cannot be stopped must not keep the window open, so its error is dropped.
    // KeyboardInterrupt and SystemExit are passed on.
    try { self.attr("stop_model")(); } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
    }
    // Both saves come before `destroy`, because they read Tk variables that are gone once the
    // interpreter is.
    self.attr("_save_settings")();
    try { self.attr("_save_session")(); } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
    }
    try {
        // `quit` ends the main loop even if `destroy` failed, so that the process does not hang on
        // a half-closed window; the first error is then passed on. An error from `quit` itself is
        // dropped.
        self.attr("destroy")();
    } catch (...) {
        try { self.attr("quit")(); } catch (const py::error_already_set&) {}
        throw;
    }
    try { self.attr("quit")(); } catch (const py::error_already_set&) {}
}

// The order follows what each step reads: Tk itself, plain attributes and variables, the saved
// settings, the widgets, the restored session, and at the end the shortcuts and the first timer. A
// step moved up may look for an attribute that is not there yet.
void init(py::object self, py::object debug) {
    bool dbg = truth(debug);
    py::module_ tk = tkmod();
    // Called on the base class, as super() would do in Python. It makes the interpreter that the
    // variables below belong to, so nothing that touches Tk may come before it.
    tk.attr("Tk").attr("__init__")(self);
    self.attr("debug") = dbg;
    self.attr("title")("Quorin");
    self.attr("geometry")("1000x700");
    self.attr("model_file") = py::none();
    self.attr("data_file") = py::none();
    self.attr("current_font_size") = 12;
    self.attr("editor_font_family") =
        py::module_::import("os").attr("name").cast<std::string>() == "nt" ? "Courier New" : "Courier";
    self.attr("solver") = tk.attr("StringVar")("master"_a = self, "value"_a = "gurobi");
    self.attr("theme_var") = tk.attr("StringVar")("master"_a = self, "value"_a = "flatly");
    self.attr("_solver_process") = py::none();
    self.attr("_solver_queue") = py::none();
    self.attr("_current_solver_choice") = "gurobi";
    self.attr("_run_started_at") = py::none();
    self.attr("_run_timer_after_id") = py::none();
    self.attr("_run_status_base") = "Solving model...";
    self.attr("_highlight_debounce_ms") = 150;
    self.attr("_highlight_validate_idle_ms") = 800;
    self.attr("_highlight_after_ids") = py::dict();
    self.attr("_caret_status") = py::none();
    self.attr("_last_syntax_error_by_widget") = py::dict();
    self.attr("genai_selection_var") = tk.attr("StringVar")("master"_a = self, "value"_a = "");
    self.attr("genai_provider") = py::none();
    self.attr("genai_model") = py::none();
    self.attr("_genai_provider_models") = py::dict();
    self.attr("_genai_loading") = false;
    self.attr("_explain_after_solve") = false;
    self.attr("_last_solved_model_file") = py::none();
    self.attr("_last_solved_data_file") = py::none();
    self.attr("_history") = py::cast(OutputHistory{});
    self.attr("_posted") = py::module_::import("queue").attr("Queue")();  // work handed over by worker threads
    self.attr("_session_save_after") = py::none();
    self.attr("_saved_model_text") = "";
    self.attr("_saved_data_text") = "";

    self.attr("_init_settings_storage")();
    Json loaded = load_settings_json(self);
    Preferences prefs = read_preferences(loaded, dbg);
    // Replaces the 12 set above before the widgets are built, so that the editors get the saved
    // size from the start and need no later change.
    self.attr("current_font_size") = prefs.font_size;
    self.attr("verbose_llm_var") = tk.attr("BooleanVar")("master"_a = self, "value"_a = prefs.verbose);
    // Worker threads must not call Tk: they read this plain mirror of the switch.
    self.attr("_verbose_llm") = prefs.verbose;
    // Tk hands a variable trace three arguments; `callback` drops them, and the new value is read
    // from the variable.
    self.attr("verbose_llm_var").attr("trace_add")("write", callback([self]() {
        self.attr("_verbose_llm") = truth(self.attr("verbose_llm_var").attr("get")());
        return py::none();
    }));
    self.attr("font_size_var") = tk.attr("IntVar")("master"_a = self, "value"_a = prefs.font_size);
    // Pairs of label and id. The id is what genai_method_var holds and save_settings writes, so a
    // changed id would leave choices already saved without a match, while a label can change
    // freely.
    py::list methods;
    for (auto [label, id] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Weftline", "zemra_drafting"}, {"Standard", "zemra_standard"},
             {"Chain of Thought", "zemra_chain_of_thought"}, {"Tree of Thoughts", "zemra_tree_of_thoughts"},
             {"CAFA", "zemra_cafa"}, {"Chain of Experts", "zemra_chain_of_experts"},
             {"Reflexion", "zemra_reflexion"}})
        methods.append(py::make_tuple(label, id));
    self.attr("_genai_methods") = methods;
    self.attr("genai_method_var") = tk.attr("StringVar")("master"_a = self, "value"_a = prefs.method);
    // Only a wish at this point: genai_provider and genai_model stay None until a choice is made.
    // Until then save_settings falls back on this pair, so the saved choice survives.
    self.attr("_desired_genai_provider") = prefs.desired_provider ? py::object(py::str(*prefs.desired_provider)) : py::none();
    self.attr("_desired_genai_model") = prefs.desired_model ? py::object(py::str(*prefs.desired_model)) : py::none();
    if (!prefs.selection.empty()) self.attr("genai_selection_var").attr("set")(prefs.selection);

    // Build phase. ttkbootstrap keeps one style per process; one left by an earlier studio
    // window of this process belongs to a destroyed interpreter and must not be reused.
    py::object Style = py::module_::import("ttkbootstrap").attr("Style");
    if (!Style.attr("instance").is_none()) {
        // The call serves as a test: an interpreter that was destroyed answers with a TclError,
        // and the stored style is then dropped so that a new one is made. A style that still works
        // is left in place.
        try {
            Style.attr("instance").attr("tk").attr("call")("winfo", "exists", ".");
        } catch (const py::error_already_set& e) {
            if (!is_tcl_error(e)) throw;
            Style.attr("instance") = py::none();
        }
    }
    // Starts with "flatly" whatever was saved, in step with theme_var. The saved theme follows
    // further down, as set_theme recolours editors that do not exist yet.
    self.attr("style") = Style("theme"_a = "flatly");
    self.attr("_set_icon")();
    self.attr("_setup_menu")();
    self.attr("_build_genai_model_menus_async")();
    // The panes come before the status bar, which packs itself ahead of them, and before the tag
    // and colour steps, which configure the editors.
    self.attr("_setup_panes")();
    self.attr("_setup_status_bar")();
    self.attr("_setup_tag_configs")();
    self.attr("_apply_theme_colors")();
    // The comparison with theme_var avoids switching to the theme already in use, and the write of
    // the settings file that goes with a switch.
    if (prefs.desired_theme && (*prefs.desired_theme == "flatly" || *prefs.desired_theme == "darkly") &&
        *prefs.desired_theme != str_of(self.attr("theme_var").attr("get")()))
        self.attr("set_theme")(*prefs.desired_theme);
    // Restoring fills the list, the pane and the editors, so it needs them all built. An ordinary
    // error must not keep the window from opening; an interrupt or exit still does.
    try {
        self.attr("_load_session")();
    } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
    }
    mark_saved(self, py::none());  // what the restore brought back is what the files hold
    self.attr("_update_caret_position")(self.attr("model_text"));
    self.attr("_bind_shortcuts")();
    self.attr("protocol")("WM_DELETE_WINDOW", self.attr("_on_close"));
    // The first call comes 50 ms after building and needs a running event loop, so nothing is
    // taken from the queue during start-up.
    self.attr("after")(50, self.attr("_drain_posts"));
}

// Turns a character offset into Tk's "line.column". In "ab\ncd" the offset 4 lies behind the line
// feed at 2, so the line is 2 and the column 4 - 2 - 1 = 1, giving "2.1". Negative offsets count
// as 0, and those past the end as the end of the text.
std::string index_from_pos(const std::string& text, long long pos) {
    std::wstring w = to_wide(text);
    size_t p = pos < 0 ? 0 : std::min(size_t(pos), w.size());
    size_t line = 1, last_nl = std::wstring::npos;
    for (size_t k = 0; k < p; ++k)
        if (w[k] == L'\n') { ++line; last_nl = k; }
    size_t col = last_nl == std::wstring::npos ? p : p - last_nl - 1;
    return std::to_string(line) + "." + std::to_string(col);
}

}  // namespace

// Registers OutputHistory, makes the window class and adds its methods. OutputHistory has to be
// known to pybind11 before a window is made, because init stores one in the window and history()
// casts it back.
void register_window(py::module_& m) {
    register_colouring(m);
    py::class_<OutputHistory>(m, "_OutputHistory")
        .def(py::init<>())
        .def("begin", &OutputHistory::begin, py::arg("header"), py::arg("micros_since_epoch"))
        .def("append", &OutputHistory::append)
        .def_property_readonly("ids", &OutputHistory::ids);
    py::module_ tk = tkmod();
    // Calling type() with a name, the bases and a dict is Python's way of making a class at run
    // time. It is used because a class made by pybind11 itself cannot derive from the Python class
    // tkinter.Tk.
    py::object cls = py::module_::import("builtins").attr("type")("VEZARI", py::make_tuple(tk.attr("Tk")),
                                                                  py::dict("__module__"_a = "zemra.workbench"));
    m.attr("VEZARI") = cls;
    g_cls = cls;
    g_cls.attr("__doc__") = "The Zemra studio window: model and data editors, output history and menus.";

    // The C++ code above calls many of these back by name through self.attr, so an override in a
    // subclass takes effect there too. For the same reason a renamed method is missed only when
    // the call runs, not by the compiler.
    def("__init__", &init, py::arg("debug") = false);
    def("_init_settings_storage", &init_settings_storage);
    def("_load_settings", [](py::object self) { return json_to_py(load_settings_json(self)); });
    def("_save_settings", &save_settings);
    def("set_theme", &set_theme, py::arg("theme_name"));
    def("_apply_theme_colors", &apply_theme_colors);
    def("_change_font_size", &change_font_size, py::arg("size"));
    // Returns a command tied to one size. The type is checked here, when the menu is built, so
    // that a wrong value fails at once and not at a later click.
    def("_make_change_font_cmd", [](py::object self, py::object size) {
        if (!py::isinstance<py::int_>(size)) throw py::type_error("size must be an int");
        return callback([self, size]() { self.attr("_change_font_size")(size); return py::none(); });
    });
    def("_make_theme_cmd", [](py::object self, py::object theme) {
        if (!py::isinstance<py::str>(theme)) throw py::type_error("theme must be a str");
        return callback([self, theme]() { self.attr("set_theme")(theme); return py::none(); });
    });
    def("_accel", [](py::object, py::object key) {
        if (!py::isinstance<py::str>(key)) throw py::type_error("key must be a str");
        return accel(key.cast<std::string>());
    });
    def("_setup_panes", &setup_panes);
    def("_setup_editors", &setup_editors);
    def("_setup_output", &setup_output);
    def("_setup_status_bar", &setup_status_bar);
    def("_setup_tag_configs", &setup_tag_configs);
    def("_setup_menu", &setup_menu);
    def("_set_icon", &set_icon);
    def("_bind_shortcuts", &bind_shortcuts);
    def("_on_close", &on_close);

    // The flags arrive as Python objects and go through `truth`, so that any value with a truth
    // value will do. Validation is on unless the caller turns it off.
    def("highlight", [](py::object self, py::object ed, py::object is_data, py::object validate) {
        highlight(self, ed, truth(is_data), truth(validate));
    }, py::arg("text_widget"), py::arg("is_data") = false, py::arg("validate") = true);
    def("_highlight_in_slices", [](py::object self, py::object ed, py::object is_data, py::object validate,
                                   py::object then) {
        colour_editor(self, ed, truth(is_data), truth(validate), true, then);
    }, py::arg("text_widget"), py::arg("is_data"), py::arg("validate"), py::arg("then") = py::none());
    def("_update_caret_position", &update_caret_position, py::arg("text_widget") = py::none());
    def("_index_from_pos", [](py::object, const std::string& text, long long pos) { return index_from_pos(text, pos); });
    // The caret line is renewed at once, with the error marks of the last finished pass, while the
    // colours and a new check wait for a pause in typing.
    def("_on_text_change", [](py::object self, py::object ed, py::object is_data) {
        self.attr("_update_caret_position")(ed);
        self.attr("_schedule_highlight")(ed, is_data);
    }, py::arg("text_widget"), py::arg("is_data") = false);
    def("_schedule_highlight", [](py::object self, py::object ed, py::object is_data) {
        schedule_highlight(self, ed, truth(is_data));
    });
    def("_run_scheduled_highlight", [](py::object self, py::object ed, py::object is_data, py::object validate) {
        run_scheduled(self, ed, truth(is_data), truth(validate));
    });
    def("_cancel_scheduled_highlight", [](py::object self, py::object ed, const char* kind) {
        cancel_scheduled(self, ed, kind);
    });
    def("_get_active_editor", &active_editor);
    def("_get_active_text_widget", [](py::object self) -> py::object {
        // focus_get can raise for a widget that Tk made without tkinter, which counts as no focus
        // here. If neither editor has the focus, the one in the selected tab is taken, so undo
        // works from the dialog too.
        py::object f = py::none();
        try { f = self.attr("focus_get")(); } catch (const py::error_already_set&) {}
        if (f.is(self.attr("model_text"))) return f;
        if (f.is(self.attr("data_text"))) return f;
        return selected_tab(self) == 0 ? self.attr("model_text") : self.attr("data_text");
    });
    // The event is ignored and may be left out, as open_buffer does. The colouring comes before
    // the caret line, because that line is built from the ERROR marks the pass sets.
    def("on_tab_changed", [](py::object self, py::object) {
        bool data = selected_tab(self) != 0;
        py::object ed = self.attr(data ? "data_text" : "model_text");
        ed.attr("focus_set")();
        self.attr("highlight")(ed, "is_data"_a = data);
        self.attr("_update_caret_position")(ed);
    }, py::arg("event") = py::none());
    def("on_tree_select", [](py::object self, py::object) {
        self.attr("editor_notebook").attr("select")(self.attr("model_frame"));
        py::object ed = self.attr("model_text");
        ed.attr("focus_set")();
        self.attr("highlight")(ed, "is_data"_a = false);
        self.attr("_update_caret_position")(ed);
    }, py::arg("event") = py::none());
    for (const char* which : {"model", "data"}) {
        std::string name = std::string("_select_all_") + which;
        // The lambda below keeps its own copy, as this string ends with the loop while the method
        // lives on.
        std::string field_name = std::string(which) + "_text";
        def(name.c_str(), [field_name](py::object self, py::object) {
            py::object ed = self.attr(field_name.c_str());
            ed.attr("tag_add")("sel", "1.0", "end");
            ed.attr("mark_set")("insert", "1.0");
            ed.attr("see")("insert");
            return "break";
        }, py::arg("event") = py::none());
    }
    for (const char* op : {"undo", "redo"}) {
        std::string call = std::string("edit_") + op;
        def((std::string("_") + op).c_str(), [call](py::object self) {
            py::object ed = self.attr("_get_active_text_widget")();
            try {
                ed.attr(call.c_str())();
            } catch (const py::error_already_set& e) {
                // Tk raises a TclError when there is nothing left to undo or redo; that is
                // dropped, and the editor is refreshed as usual.
                if (!is_tcl_error(e)) throw;
            }
            self.attr("_on_text_change")(ed, "is_data"_a = ed.is(self.attr("data_text")));
        });
        def((std::string("_") + op + "_shortcut").c_str(), [op](py::object self, py::object) {
            self.attr((std::string("_") + op).c_str())();
            return "break";
        }, py::arg("event") = py::none());
    }
    def("_open_find_replace_dialog", &open_find_replace_dialog, py::arg("replace") = false);
    def("_replace_cmd", [](py::object self) { self.attr("_open_find_replace_dialog")("replace"_a = true); });
    def("_find_shortcut", [](py::object self, py::object) {
        self.attr("_open_find_replace_dialog")(false);
        return "break";
    }, py::arg("event") = py::none());
    def("_replace_shortcut", [](py::object self, py::object) {
        self.attr("_open_find_replace_dialog")(true);
        return "break";
    }, py::arg("event") = py::none());
    def("_new_model_shortcut", [](py::object self, py::object) {
        self.attr("new_model")();
        return "break";
    }, py::arg("event") = py::none());
    def("_run_model_shortcut", [](py::object self, py::object) {
        // The key does nothing while a solver process is alive, so that holding or repeating it
        // does not start a second run.
        py::object p = field(self, "_solver_process");
        if (p.is_none() || !truth(p.attr("is_alive")())) self.attr("run_model")();
        return "break";
    }, py::arg("event") = py::none());
    for (auto [shortcut, target] : std::initializer_list<std::pair<const char*, const char*>>{
             {"_genai_generate_shortcut", "genai_generate"},
             {"_genai_feedback_shortcut", "genai_feedback"},
             {"_genai_solve_and_explain_shortcut", "_genai_solve_and_explain"}}) {
        std::string t = target;
        def(shortcut, [t](py::object self, py::object) {
            self.attr(t.c_str())();
            return "break";
        }, py::arg("event") = py::none());
    }

    def("_mark_saved", &mark_saved, py::arg("which") = py::none());
    def("_buffer_modified", [](py::object self, py::object is_data) { return buffer_modified(self, truth(is_data)); },
        py::arg("is_data") = false);
    def("new_model", &new_model);
    def("new_session", &new_session);
    def("open_model", [](py::object self) { open_buffer(self, false); });
    def("open_data", [](py::object self) { open_buffer(self, true); });
    // The result of save_buffer is dropped in these four methods: a failed write has already been
    // shown to the user, and a dismissed dialog needs no message.
    def("save_model", [](py::object self) { save_buffer(self, false, false); });
    def("save_data", [](py::object self) { save_buffer(self, true, false); });
    def("save_model_as", [](py::object self) { save_buffer(self, false, true); });
    def("save_data_as", [](py::object self) { save_buffer(self, true, true); });
    // Saves only the selected buffer: a failure is shown for that buffer and never leads
    // to a save dialog for the other one.
    def("save_current_buffer", [](py::object self, py::object) {
        save_buffer(self, selected_tab(self) != 0, false);
        return "break";
    }, py::arg("event") = py::none());
    def("save_current_buffer_as", [](py::object self, py::object) {
        save_buffer(self, selected_tab(self) != 0, true);
        return "break";
    }, py::arg("event") = py::none());
    def("_ensure_model_data_saved", &ensure_model_data_saved, py::arg("model_target") = py::none(),
        py::arg("data_target") = py::none());

    def("_session_file_path", [](py::object) { return session_file_path(); });
    def("_save_session", &save_session);
    def("_load_session", &load_session);
    def("_begin_new_output_session", [](py::object self, py::object header) {
        if (!py::isinstance<py::str>(header)) throw py::type_error("header must be a str");
        begin_new_output_session(self, header.cast<std::string>());
    }, py::arg("header") = "");
    // Despite its name this erases nothing: it begins a new session just as the method above does,
    // so the pane starts afresh and earlier output stays in the history.
    def("_clear_output", [](py::object self, py::object header) {
        if (!py::isinstance<py::str>(header)) throw py::type_error("header must be a str");
        begin_new_output_session(self, header.cast<std::string>());
    }, py::arg("header") = "");
    def("_append_output", [](py::object self, py::object text) {
        if (!py::isinstance<py::str>(text)) throw py::type_error("text must be a str");
        append_output(self, text.cast<std::string>());
    }, py::arg("text"));
    def("_show_output_session", [](py::object self, const std::string& id) { show_output_session(self, id); });
    def("_on_request_select", [](py::object self, py::object) {
        try {
            py::tuple sel = self.attr("request_listbox").attr("curselection")();
            // The event can also come when no row is selected; the pane then keeps what it shows.
            if (sel.size() == 0) return;
            long row = sel[0].cast<long>();
            const auto& ids = history(self).ids();
            if (row < 0 || size_t(row) >= ids.size()) return;
            // The id is copied out, so that the code after it does not depend on a reference into
            // the history's own list.
            std::string id = ids[size_t(row)];
            history(self).viewing = id;
            show_output_session(self, id);
        } catch (const py::error_already_set&) {
        }
    }, py::arg("event") = py::none());
    def("_on_request_right_click", &on_request_right_click, py::arg("event") = py::none());
    def("_delete_selected_request", &delete_selected_request);

    // Views of the output history for readers of the window's state.
    py::object property = py::module_::import("builtins").attr("property");
    // Adds a read-only property to the class. The getters below build new Python objects at each
    // access, so changing a returned dict or list does not change the history.
    auto prop = [&](const char* name, std::function<py::object(OutputHistory&)> get) {
        g_cls.attr(name) = property(py::cpp_function([get](py::object self) { return get(history(self)); }));
    };
    prop("_output_sessions", [](OutputHistory& h) {
        py::dict d;
        for (const auto& [k, v] : h.texts()) d[py::str(k)] = v;
        return py::object(d);
    });
    prop("_output_session_display", [](OutputHistory& h) {
        py::dict d;
        for (const auto& [k, v] : h.labels()) d[py::str(k)] = v;
        return py::object(d);
    });
    prop("_output_session_ids", [](OutputHistory& h) { return py::object(py::cast(h.ids())); });
    prop("_current_output_session_id", [](OutputHistory& h) { return h.current ? py::object(py::str(*h.current)) : py::none(); });
    prop("_viewing_output_session_id", [](OutputHistory& h) { return h.viewing ? py::object(py::str(*h.viewing)) : py::none(); });


    def("_open_url", [](py::object, const std::string& url) {
        try {
            py::module_::import("webbrowser").attr("open_new_tab")(url);
        } catch (const py::error_already_set& e) {
            messagebox().attr("showerror")("Open URL", "Failed to open URL:\n" + url + "\n\n" +
                                                           str_of(e.type().attr("__name__")));
        }
    });
    def("_user_guide_cmd", [](py::object self) { self.attr("_open_url")(mod().attr("USER_GUIDE_URL")); });
    def("_examples_cmd", [](py::object self) { self.attr("_open_url")(mod().attr("EXAMPLES_URL")); });
    def("_project_site_cmd", [](py::object self) { self.attr("_open_url")(mod().attr("PROJECT_URL")); });
    def("show_about", [](py::object) {
        std::string version = "unknown";
        // The version comes from the metadata of the installed package; where there is none, the
        // text stays "unknown" and the box is still shown.
        try {
            version = str_of(py::module_::import("importlib.metadata").attr("version")("zemra"));
        } catch (const py::error_already_set&) {
        }
        messagebox().attr("showinfo")("About Quorin", "Quorin, the Zemra modelling studio\nVersion " + version);
    });

    m.def("_ask_save_changes", &ask_save_changes, py::arg("parent"), py::arg("message"),
          "Asks whether to save a modified buffer before the window closes: \"save\", \"discard\" or \"cancel\".");

    // Both calls add methods to the class made above. setup_menu looks up run_model and
    // export_model, and on_close calls stop_model, so these calls have to be done before the first
    // window is made.
    register_runs(m, cls);
    register_assistant(m, cls);
}

}  // namespace zemra::workbench
