// The generative assistant of the studio: provider, model and method choice, the GenAI
// menu, the prompt dialogs, and the Generate, Ask and Solve & Explain actions with their
// worker threads.
#include "zemra/workbench/assistant.hpp"

#include <algorithm>
#include <mutex>

#include "zemra/workbench/assist_files.hpp"
#include "zemra/workbench/files.hpp"
#include "zemra/workbench/tkglue.hpp"
#include "zemra/workbench/worker.hpp"

namespace zemra::workbench {

namespace {

using namespace tk;

// Borrowed: the module owns the class, and nothing here may outlive the interpreter.
py::handle g_cls;

// Binds onto the class in g_cls, so register_assistant has to set g_cls before its first use.
template <class F, class... Extra>
void def(const char* name, F&& f, const Extra&... extra) {
    def_method(g_cls, name, std::forward<F>(f), extra...);
}

const char* const BULLET = " \xe2\x80\xa2 ";
// The key goes into settings, selection values and module calls; the label is only shown. The
// order matters: it fixes the order of the submenus and which provider supplies the default model,
// and build_menus_async pairs its function names with these entries by index.
const std::pair<const char*, const char*> PROVIDERS[] = {{"openai", "OpenAI"}, {"google", "Gemini"}, {"ollama", "Ollama"}};

// False for errors such as KeyboardInterrupt and SystemExit, which derive from BaseException
// directly. Handlers here rethrow those and swallow or report the rest.
bool is_exception(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// Local time in the form "2025-01-31 09:05:07". safe_stamp turns exactly this shape into the one
// that strip_ts_suffix recognises, so the two formats have to change together.
std::string now_label() {
    return py::str(py::module_::import("time").attr("strftime")("%Y-%m-%d %H:%M:%S")).cast<std::string>();
}

// ---------------------------------------------------------------- posting from worker threads
//
// Workers never call Tk: they queue callables, and the Tk thread runs them from a short timer.
// (Tk calls from another thread need the main loop running and are fragile besides.)

void post(py::object self, py::object fn, py::tuple args = py::tuple()) {
    // The callable and its arguments travel as one tuple, which drain_posts unpacks. Whatever the
    // callable raises therefore surfaces on the Tk thread, not in the worker that posted it.
    py::object put = self.attr("_posted").attr("put");
    worker::call(put, py::make_tuple(fn, args));
}

// Runs queued items in the order they were posted until the queue is empty, then schedules itself
// again in 50 ms. One first call is enough to keep the chain going; each further outside call
// would add a second chain of timers.
void drain_posts(py::object self) {
    py::object q = self.attr("_posted");
    py::object empty = py::module_::import("queue").attr("Empty");
    for (;;) {
        py::object item;
        try {
            item = q.attr("get_nowait")();
        } catch (const py::error_already_set& e) {
            // Empty is the normal way out of the loop. Another error leaves the function before
            // the timer is set again.
            if (!e.matches(empty)) throw;
            break;
        }
        py::tuple t = item;
        try {
            t[0](*py::tuple(t[1]));
        } catch (py::error_already_set& e) {
            // An error such as SystemExit ends the draining at once, while an ordinary exception
            // costs only the item that raised it.
            if (!is_exception(e)) throw;
            // As Tk reports a failing callback: on standard error, and the studio goes on.
            e.restore();
            // Needs the error that restore() has just handed back to the interpreter, and clears
            // it, so the next item does not start with an error pending.
            PyErr_Print();
        }
    }
    // An object without the _shutting_down attribute counts as running. Once the flag is set the
    // chain of timers ends here.
    if (!truth(py::getattr(self, "_shutting_down", py::bool_(false))))
        self.attr("after")(50, self.attr("_drain_posts"));
}

// ---------------------------------------------------------------- selection

std::string label_for_method(py::object self, const std::string& key) {
    // Entries are (label, key) pairs and the first matching key wins. A key that is not listed
    // gets the fixed label below instead of an error.
    for (auto item : py::list(self.attr("_genai_methods"))) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (str_of(pair[1]) == key) return str_of(pair[0]);
    }
    return "Weftline";
}

// Reads and may set a Tk variable, so it belongs on the Tk thread; the actions call it before they
// start their worker. An empty choice means zemra_drafting. If the chosen module cannot be
// imported, the failure is logged and zemra_drafting is imported instead; an error from that
// second import reaches the caller.
py::object import_selected_module(py::object self) {
    std::string id = str_of(self.attr("genai_method_var").attr("get")());
    if (id.empty()) id = "zemra_drafting";
    py::module_ importlib = py::module_::import("importlib");
    try {
        return importlib.attr("import_module")("zemra.genai." + id);
    } catch (const py::error_already_set& e) {
        py::module_::import("logging").attr("getLogger")("zemra.workbench").attr("warning")(
            "Falling back to zemra_drafting due to import error: " + str_of(e.value()));
        try {
            // Moves the menu mark to the module really in use. If that fails, the fallback is
            // still returned.
            self.attr("genai_method_var").attr("set")("zemra_drafting");
        } catch (const py::error_already_set&) {
        }
        return importlib.attr("import_module")("zemra.genai.zemra_drafting");
    }
}

// A failure in the variable or the status line is swallowed, so the settings are saved even then.
// During shutdown nothing is touched or saved.
void on_select_method(py::object self, const std::string& key) {
    if (shutting_down(self)) return;
    try {
        self.attr("genai_method_var").attr("set")(key);
        self.attr("status_var").attr("set")("GenAI method: " + label_for_method(self, key));
    } catch (const py::error_already_set& e) {
        if (!is_exception(e)) throw;
    }
    self.attr("_save_settings")();
}

void on_select_model(py::object self, const std::string& provider, const std::string& model) {
    if (shutting_down(self)) return;
    // The plain attributes are set first and outside the try because the workers read them, which
    // they could not do with a Tk variable. The variable below only moves the mark in the menu.
    self.attr("genai_provider") = provider;
    self.attr("genai_model") = model;
    try {
        // Must be built exactly like the "value" of the radio buttons in populate_menus, for
        // example "openai|name", or no entry shows as chosen.
        self.attr("genai_selection_var").attr("set")(provider + "|" + model);
        self.attr("status_var").attr("set")("GenAI selected: " + provider + BULLET + model);
    } catch (const py::error_already_set& e) {
        if (!is_exception(e)) throw;
    }
    self.attr("_save_settings")();
}

// ---------------------------------------------------------------- model discovery and menu

void build_menus_async(py::object self) {
    // Lets one discovery run at a time: a call made while the flag is set does nothing. The flag
    // is cleared on the Tk thread, when the result is delivered.
    if (truth(self.attr("_genai_loading"))) return;
    self.attr("_genai_loading") = true;
    py::object menu = self.attr("genai_menu");
    try { menu.attr("delete")(0, "end"); } catch (const py::error_already_set&) {}
    // Stands in the menu only until populate_menus clears it and builds the real entries.
    menu.attr("add_command")("label"_a = "Loading models...", "state"_a = "disabled");
    try {
        self.attr("menubar").attr("entryconfig")("GenAI", "state"_a = "normal");
    } catch (const py::error_already_set&) {
    }
    py::object s = self;
    // Every call that runs Python code goes through worker::call (see worker.hpp).
    py::object discover = py::cpp_function([s]() {
        // From here on the code runs on the worker thread. It touches no widget; the collected
        // lists leave it only through post.
        py::dict models;
        py::object catalogue = py::none();
        try {
            catalogue = worker::call(py::module_::import("importlib").attr("import_module"), "zemra.genai.model_catalogue");
        } catch (const py::error_already_set& e) {
            if (!is_exception(e)) throw;
        }
        // Same order as PROVIDERS, since the loop below uses one index for both.
        const char* fns[] = {"list_openai_models", "list_gemini_models", "list_ollama_models"};
        for (int k = 0; k < 3; ++k) {
            // The empty list comes first, so a provider whose listing fails, or a missing
            // catalogue, still leaves a key with no models behind it.
            models[PROVIDERS[k].first] = py::list();
            if (catalogue.is_none()) continue;
            // Each provider has a try of its own, so one that cannot be reached does not cost the
            // models of the others.
            try {
                py::object list_models = catalogue.attr(fns[k]);
                models[PROVIDERS[k].first] = worker::call(list_models);
            } catch (const py::error_already_set& e) {
                if (!is_exception(e)) throw;
            }
        }
        // Runs on the Tk thread. The flag is cleared before the menu is built, so an error while
        // building does not block a later discovery.
        py::object deliver = py::cpp_function([s, models]() {
            s.attr("_genai_loading") = false;
            s.attr("_populate_genai_model_menus")(models);
        });
        post(s, deliver);
    });
    worker::start(discover);
}

void populate_menus(py::object self, py::object provider_models) {
    // Compares the exact type, so a subclass of dict is refused as well.
    if (Py_TYPE(provider_models.ptr()) != &PyDict_Type)
        throw py::type_error("Argument 'provider_models' has incorrect type (expected dict, got " +
                             str_of(py::type::handle_of(provider_models).attr("__name__")) + ")");
    if (shutting_down(self)) return;
    py::module_ tk = tkmod();
    // The menu is made on the first call only. Later calls empty and refill it, so entries do not
    // pile up.
    if (!has(self, "genai_menu")) {
        self.attr("genai_menu") = tk.attr("Menu")(self.attr("menubar"), "tearoff"_a = 0);
        self.attr("menubar").attr("add_cascade")("label"_a = "GenAI", "menu"_a = self.attr("genai_menu"));
    }
    py::object menu = self.attr("genai_menu");
    try { menu.attr("delete")(0, "end"); } catch (const py::error_already_set&) {}
    py::dict pm = py::reinterpret_borrow<py::dict>(provider_models);
    self.attr("_genai_provider_models") = pm;
    bool any = false;
    // One provider with a non-empty list is enough. With none, the cascade is disabled and the
    // function returns before it adds the method and action entries.
    for (auto kv : pm)
        if (py::len(kv.second) > 0) { any = true; break; }
    py::dict submenus;
    self.attr("_genai_provider_submenus") = submenus;
    if (!any) {
        menu.attr("add_command")("label"_a = "No models available", "state"_a = "disabled");
        try { self.attr("menubar").attr("entryconfig")("GenAI", "state"_a = "disabled"); } catch (const py::error_already_set&) {}
        return;
    }
    for (const auto& [key, label] : PROVIDERS) {
        py::object models = pm.attr("get")(key);
        if (models.is_none() || !truth(models)) continue;
        if (!py::isinstance<py::list>(models)) throw py::type_error(std::string("the models of ") + key + " must be a list");
        py::object sub = tk.attr("Menu")(menu, "tearoff"_a = 0);
        submenus[key] = sub;
        // sorted() returns a new list, so the provider's own order survives in pm. With ["b", "a"]
        // the menu shows a, b, while the default chosen at the end of this function is b.
        py::list sorted = py::module_::import("builtins").attr("sorted")(models);
        for (auto m : sorted) {
            std::string name = str_of(m);
            // The submenus share one variable, so choosing a model in one of them takes the mark
            // away from the others. That is why the value carries the provider as well as the
            // model name.
            sub.attr("add_radiobutton")("label"_a = name, "variable"_a = self.attr("genai_selection_var"),
                                        "value"_a = std::string(key) + "|" + name,
                                        "command"_a = self.attr("_make_select_model_cmd")(key, name));
        }
        menu.attr("add_cascade")("label"_a = label, "menu"_a = sub);
    }
    py::object methods = tk.attr("Menu")(menu, "tearoff"_a = 0);
    // Each pair is (label, key): the label is displayed, and the key is what the variable holds
    // and import_selected_module later appends to the package name.
    for (auto item : py::list(self.attr("_genai_methods"))) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        methods.attr("add_radiobutton")("label"_a = pair[0], "variable"_a = self.attr("genai_method_var"),
                                        "value"_a = pair[1],
                                        "command"_a = self.attr("_make_select_genai_method_cmd")(pair[1]));
    }
    menu.attr("add_separator")();
    menu.attr("add_cascade")("label"_a = "Method", "menu"_a = methods);
    menu.attr("add_command")("label"_a = "Generate Model & Data...", "command"_a = self.attr("genai_generate"),
                             "accelerator"_a = accel("G"));
    menu.attr("add_command")("label"_a = "Ask...", "command"_a = self.attr("genai_feedback"),
                             "accelerator"_a = accel("I"));
    menu.attr("add_separator")();
    menu.attr("add_command")("label"_a = "Solve & Explain", "command"_a = self.attr("_genai_solve_and_explain"),
                             "accelerator"_a = accel("E"));
    // An object without a debug attribute gets no such entry.
    if (truth(py::getattr(self, "debug", py::bool_(false)))) {
        menu.attr("add_separator")();
        menu.attr("add_checkbutton")("label"_a = "Verbose LLM progress logs", "onvalue"_a = true, "offvalue"_a = false,
                                     "variable"_a = self.attr("verbose_llm_var"), "command"_a = self.attr("_save_settings"));
    }
    try { self.attr("menubar").attr("entryconfig")("GenAI", "state"_a = "normal"); } catch (const py::error_already_set&) {}

    bool preselected = false;
    try {
        auto dp = opt_str(field(self, "_desired_genai_provider"));
        auto dm = opt_str(field(self, "_desired_genai_model"));
        if (dp && dm) {
            py::object models = pm.attr("get")(*dp);
            // A wanted model is taken only when the provider's fresh list contains it.
            // on_select_model then stores and saves it just as a click in the menu would.
            if (!models.is_none() && truth(models) && truth(models.attr("__contains__")(*dm))) {
                self.attr("genai_selection_var").attr("set")(*dp + "|" + *dm);
                on_select_model(self, *dp, *dm);
                preselected = true;
            }
        }
    } catch (const py::error_already_set& e) {
        if (!is_exception(e)) throw;
    }
    // A default is picked only when no complete choice exists. A provider and model that are
    // already set stay as they are, even if the new lists lack them.
    if (!preselected && (!opt_str(field(self, "genai_provider")) || !opt_str(field(self, "genai_model")))) {
        for (const auto& [key, label] : PROVIDERS) {
            py::object models = pm.attr("get")(key);
            if (models.is_none() || !truth(models)) continue;
            // The first entry of the first provider, in PROVIDERS order, that has any models. The
            // break below keeps later providers from overriding it.
            std::string first = str_of(models[py::int_(0)]);
            self.attr("genai_selection_var").attr("set")(std::string(key) + "|" + first);
            on_select_model(self, key, first);
            break;
        }
    }
}

// ---------------------------------------------------------------- dialogs

void place_near(py::object self, py::object dlg) {
    // Pending layout work is finished first, so the coordinates are current. A window at (100,
    // 200) gives "+140+240"; a negative coordinate gives "+-5", which Tk accepts. If anything here
    // fails, the window manager places the dialog.
    try {
        self.attr("update_idletasks")();
        int x = self.attr("winfo_rootx")().cast<int>() + 40, y = self.attr("winfo_rooty")().cast<int>() + 40;
        dlg.attr("geometry")("+" + std::to_string(x) + "+" + std::to_string(y));
    } catch (const py::error_already_set&) {
    }
}

std::string rstrip_ws(std::string s) {
    // A Tk text widget ends its content with a newline of its own, so a read up to "end" has at
    // least that to strip. Leading blanks are left alone.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.pop_back();
    return s;
}

// State behind the image list, shared through a shared_ptr by the menu commands, the popup binding
// and the OK handler. paths is the real data and the listbox only a redrawn copy in the same
// order, so a row number is also an index into paths. Every change to paths must be followed by
// refresh().
struct Attachments {
    py::object self, dlg, list, ctx;
    std::vector<std::string> paths;
    // The row under the latest right click, or empty when there was none. remove() falls back on
    // it when the listbox has no selection.
    std::optional<int> popup_row;

    // Redraws everything rather than patching rows. A Python error from the widget is ignored,
    // since paths, which OK reads, is not affected by it.
    void refresh() {
        try {
            list.attr("delete")(0, "end");
            for (const auto& p : paths) list.attr("insert")("end", p);
        } catch (const py::error_already_set&) {
        }
    }
    void add() {
        py::object picked;
        try {
            py::list types;
            types.append(py::make_tuple("Image files", "*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff"));
            types.append(py::make_tuple("All files", "*.*"));
            picked = filedialog().attr("askopenfilenames")("title"_a = "Attach images", "filetypes"_a = types);
        } catch (const py::error_already_set& e) {
            if (!is_exception(e)) throw;
            return;
        }
        // Cancelling the file dialog gives an empty result, which leaves the list as it was.
        if (picked.is_none() || !truth(picked)) return;
        for (auto p : picked) {
            std::string s = str_of(p);
            // Duplicates are found by comparing the text of the paths, so one file reached by two
            // different spellings is listed twice.
            if (!s.empty() && std::find(paths.begin(), paths.end(), s) == paths.end()) paths.push_back(s);
        }
        refresh();
    }
    void remove() {
        try {
            py::tuple sel = list.attr("curselection")();
            // A selection in the listbox goes before the remembered row. Of several selected rows
            // only the first is removed.
            std::optional<int> target = sel.size() > 0 ? std::optional<int>(sel[0].cast<int>()) : popup_row;
            if (!target) return;
            if (*target >= 0 && size_t(*target) < paths.size()) paths.erase(paths.begin() + *target);
            // Rows behind the removed one move up: after row 1 of three goes, the old row 2 is row
            // 1. A remembered row would then point at another image, so it is forgotten.
            popup_row.reset();
            refresh();
        } catch (const py::error_already_set& e) {
            if (!is_exception(e)) throw;
        }
    }
    void clear() {
        paths.clear();
        popup_row.reset();
        refresh();
    }
    void popup(py::object event) {
        if (event.is_none()) return;
        try {
            int size = py::len(list.attr("get")(0, "end"));
            // Forgets the row of an earlier click first, so a click that hits nothing leaves
            // "Remove Selected" disabled.
            popup_row.reset();
            list.attr("selection_clear")(0, "end");
            if (size > 0) {
                // nearest gives the closest row even for a click below the last one, so clicking
                // the blank area under two rows picks row 1. The check against size guards the
                // index.
                int idx = list.attr("nearest")(event.attr("y")).cast<int>();
                if (idx >= 0 && idx < size) {
                    list.attr("selection_set")(idx);
                    list.attr("activate")(idx);
                    popup_row = idx;
                }
            }
            try {
                // Entries are addressed by their labels, so these texts must equal those given to
                // add_command in ask_prompt_with_images. An error here is ignored and the menu
                // still opens.
                ctx.attr("entryconfigure")("Remove Selected", "state"_a = popup_row ? "normal" : "disabled");
                ctx.attr("entryconfigure")("Clear All", "state"_a = paths.empty() ? "disabled" : "normal");
            } catch (const py::error_already_set&) {
            }
            ctx.attr("tk_popup")(event.attr("x_root"), event.attr("y_root"));
        } catch (...) {
            // The grab is released on this path as well as after a normal popup, so a menu that
            // failed to open does not go on holding the input.
            try { ctx.attr("grab_release")(); } catch (const py::error_already_set&) {}
            throw;
        }
        try { ctx.attr("grab_release")(); } catch (const py::error_already_set&) {}
    }
};

// Runs before any widget is made, so a wrong argument raises TypeError without leaving a
// half-built window on the screen.
void check_text_args(std::initializer_list<std::pair<const char*, py::handle>> args) {
    for (const auto& [name, v] : args)
        if (!py::isinstance<py::str>(v))
            throw py::type_error(std::string("Argument '") + name + "' has incorrect type (expected str, got " +
                                 str_of(py::type::handle_of(v).attr("__name__")) + ")");
}

// The frame shared by both request dialogs: title, prompt label and text area.
struct TextDialog {
    // The window, the padded frame that holds its content, and the text area. Rows 0 and 1 of the
    // frame are taken; callers put their own widgets from row 2 on.
    py::object dlg, frm, txt;
};

// Builds the window but does not wait for it. The caller adds its rows and then has to pass the
// result to run_text_dialog, which supplies the buttons, the modal grab and the wait.
TextDialog open_text_dialog(py::object self, py::object title, py::object prompt, py::object initial) {
    check_text_args({{"title", title}, {"prompt", prompt}, {"initial_text", initial}});
    py::module_ tk = tkmod(), ttk = ttkmod();
    TextDialog d;
    d.dlg = tk.attr("Toplevel")(self);
    d.dlg.attr("title")(title);
    d.dlg.attr("transient")(self);
    d.dlg.attr("resizable")(true, true);
    place_near(self, d.dlg);
    d.dlg.attr("columnconfigure")(0, "weight"_a = 1);
    d.dlg.attr("rowconfigure")(0, "weight"_a = 1);
    d.frm = ttk.attr("Frame")(d.dlg, "padding"_a = 8);
    d.frm.attr("grid")("row"_a = 0, "column"_a = 0, "sticky"_a = "nsew");
    d.frm.attr("columnconfigure")(0, "weight"_a = 1);
    // Only the text row takes extra height, so resizing the window leaves the label, image list
    // and buttons at their natural size.
    d.frm.attr("rowconfigure")(1, "weight"_a = 1);
    ttk.attr("Label")(d.frm, "text"_a = prompt, "anchor"_a = "w")
        .attr("grid")("row"_a = 0, "column"_a = 0, "sticky"_a = "ew", "pady"_a = py::make_tuple(0, 6));
    d.txt = py::module_::import("tkinter.scrolledtext").attr("ScrolledText")(
        d.frm, "wrap"_a = "word", "width"_a = 100, "height"_a = 16,
        "font"_a = py::make_tuple(self.attr("editor_font_family"), self.attr("current_font_size")));
    d.txt.attr("grid")("row"_a = 1, "column"_a = 0, "sticky"_a = "nsew");
    if (truth(initial)) d.txt.attr("insert")("1.0", initial);
    d.txt.attr("focus_set")();
    return d;
}

// Adds OK and Cancel in `row`, runs the dialog modally and returns what OK made of the text
// (None when cancelled or closed).
py::object run_text_dialog(py::object self, const TextDialog& d, int row,
                           std::function<py::object(const std::string&)> on_ok_value) {
    py::module_ ttk = ttkmod();
    // Shared by both handlers and read after the window is gone. It starts as None, so a dialog
    // destroyed without either handler running counts as cancelled.
    auto result = std::make_shared<py::object>(py::none());
    py::object dlg = d.dlg, txt = d.txt;
    // Accepts any arguments because a button calls it with none and a key binding passes an event.
    // The text is read and stored before destroy(), which removes the widget and ends the wait
    // below.
    py::object on_ok = py::cpp_function([txt, dlg, result, on_ok_value](py::args, py::kwargs) {
        *result = on_ok_value(rstrip_ws(txt.attr("get")("1.0", "end").cast<std::string>()));
        dlg.attr("destroy")();
    });
    py::object on_cancel = py::cpp_function([dlg, result](py::args, py::kwargs) {
        *result = py::none();
        dlg.attr("destroy")();
    });
    py::object btns = ttk.attr("Frame")(d.frm);
    btns.attr("grid")("row"_a = row, "column"_a = 0, "sticky"_a = "e", "pady"_a = py::make_tuple(10, 0));
    ttk.attr("Button")(btns, "text"_a = "OK", "command"_a = on_ok).attr("grid")("row"_a = 0, "column"_a = 0);
    ttk.attr("Button")(btns, "text"_a = "Cancel", "command"_a = on_cancel)
        .attr("grid")("row"_a = 0, "column"_a = 1, "padx"_a = py::make_tuple(6, 0));
    dlg.attr("bind")("<Control-Return>", on_ok);
    dlg.attr("bind")("<Command-Return>", on_ok);
    dlg.attr("bind")("<Escape>", on_cancel);
    // Sends the window's close button through the same path as Cancel and Escape.
    dlg.attr("protocol")("WM_DELETE_WINDOW", on_cancel);
    try {
        // A grab fails on a window that is not yet on the screen, hence the wait before it. If
        // either call fails, the dialog still works, only without blocking the other windows.
        dlg.attr("wait_visibility")();
        dlg.attr("grab_set")();
    } catch (const py::error_already_set&) {
    }
    // Runs a nested event loop until the dialog is destroyed, so timers such as drain_posts keep
    // firing while it is open. State read before a dialog may therefore have changed after it.
    self.attr("wait_window")(dlg);
    return *result;
}

// The request dialog with a list of attached images. Returns the text, a record with "text"
// and "images" when images are attached, or None when cancelled.
py::object ask_prompt_with_images(py::object self, py::object title, py::object prompt, py::object initial) {
    TextDialog d = open_text_dialog(self, title, prompt, initial);
    py::module_ tk = tkmod(), ttk = ttkmod();
    // The callbacks below each keep a reference to this object, so it lives as long as any of them
    // can still be called.
    auto st = std::make_shared<Attachments>();
    st->self = self;
    st->dlg = d.dlg;
    ttk.attr("Label")(d.frm, "text"_a = "Attached images:", "anchor"_a = "w")
        .attr("grid")("row"_a = 2, "column"_a = 0, "sticky"_a = "ew", "pady"_a = py::make_tuple(8, 4));
    py::object att = ttk.attr("Frame")(d.frm);
    att.attr("grid")("row"_a = 3, "column"_a = 0, "sticky"_a = "ew");
    att.attr("columnconfigure")(0, "weight"_a = 1);
    // With exportselection off, selecting words in the text area does not clear the row chosen in
    // this list.
    py::object lb = tk.attr("Listbox")(att, "height"_a = 4, "exportselection"_a = false);
    py::object sb = tk.attr("Scrollbar")(att, "orient"_a = "vertical", "command"_a = lb.attr("yview"));
    lb.attr("configure")("yscrollcommand"_a = sb.attr("set"));
    lb.attr("grid")("row"_a = 0, "column"_a = 0, "sticky"_a = "ew");
    sb.attr("grid")("row"_a = 0, "column"_a = 1, "sticky"_a = "ns");
    st->list = lb;
    py::object ctx = tk.attr("Menu")(d.dlg, "tearoff"_a = 0);
    ctx.attr("add_command")("label"_a = "Attach Images...", "command"_a = py::cpp_function([st]() { st->add(); }));
    ctx.attr("add_command")("label"_a = "Remove Selected", "command"_a = py::cpp_function([st]() { st->remove(); }));
    ctx.attr("add_separator")();
    ctx.attr("add_command")("label"_a = "Clear All", "command"_a = py::cpp_function([st]() { st->clear(); }));
    st->ctx = ctx;
    py::object popup = py::cpp_function([st](py::object ev) { st->popup(ev); });
    // Bound on the surrounding frame as well as the list, so the menu also opens beside the rows.
    for (py::object w : {lb, att}) {
        w.attr("bind")("<Button-3>", popup);
        // On macOS the secondary button arrives as button 2, and a click with Control held stands
        // for it.
        if (is_darwin()) {
            w.attr("bind")("<Button-2>", popup);
            w.attr("bind")("<Control-Button-1>", popup);
        }
    }
    // Evaluated when OK is pressed, so it sees the images attached by then. Without images the
    // result is a plain string; with one it is {"text": "...", "images": [{"path": "a.png"}]}.
    // usable_prompt has to accept both shapes.
    return run_text_dialog(self, d, 4, [st](const std::string& text) -> py::object {
        if (st->paths.empty()) return py::str(text);
        py::list images;
        for (const auto& p : st->paths) images.append(py::dict("path"_a = p));
        return py::dict("text"_a = text, "images"_a = images);
    });
}

py::object ask_multiline(py::object self, py::object title, py::object prompt, py::object initial) {
    TextDialog d = open_text_dialog(self, title, prompt, initial);
    // There are no image rows here, so the buttons follow the text directly in row 2.
    return run_text_dialog(self, d, 2, [](const std::string& text) -> py::object { return py::str(text); });
}

// ---------------------------------------------------------------- workers

std::vector<std::string> secrets_from_env() {
    // Read from the environment on every call rather than cached, so a key that is set or changed
    // while the studio runs is redacted too.
    std::vector<std::string> out;
    py::object env = py::module_::import("os").attr("environ");
    for (const char* name : {"OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY", "ANTHROPIC_API_KEY"}) {
        py::object v = env.attr("get")(name);
        // Unset variables are left out. Empty ones are passed on, and redact_secrets skips them as
        // too short.
        if (!v.is_none()) out.push_back(str_of(v));
    }
    return out;
}

// One worker run's progress line, relay handler and error report.
struct Relay {
    py::object self;
    bool feedback;  // Ask worker: the error dialog shows the text, not the class name

    py::object progress_fn() {
        // The callable captures the studio object and not this Relay, which lives on the worker's
        // stack and may be gone before the callable is.
        py::object s = self;
        return py::cpp_function([s](py::object msg) {
            if (!py::isinstance<py::str>(msg)) throw py::type_error("progress() needs a str message");
            // Redaction happens before the line enters the queue, so messages from the modules and
            // relayed log records are both covered by this one step.
            std::string line = redact_secrets(msg.cast<std::string>(), secrets_from_env());
            // Messages that already end in a newline are left alone; an empty message becomes a
            // blank line.
            if (line.empty() || line.back() != '\n') line += "\n";
            post(s, s.attr("_append_output"), py::make_tuple(line));
        }, py::arg("msg"));
    }

    // A logging.Handler subclass made for this run; each record becomes a progress line.
    py::object handler_class(py::object progress, const char* action) {
        py::module_ logging = py::module_::import("logging");
        py::object cls = py::module_::import("builtins").attr("type")(
            "_ProgressLogHandler", py::make_tuple(logging.attr("Handler")),
            py::dict("__module__"_a = "zemra.workbench",
                     "__qualname__"_a = std::string("VEZARI.") + action + ".<locals>.run.<locals>._ProgressLogHandler"));
        // emit runs on whichever thread wrote the log record. It touches no widget itself:
        // progress redacts the text and queues it for the Tk thread.
        def_method(cls, "emit", [progress](py::object h, py::object record) {
            py::object text;
            try {
                text = h.attr("format")(record);
            } catch (const py::error_already_set& e) {
                if (!is_exception(e)) throw;
                text = record.attr("getMessage")();
            }
            progress(text);
        });
        return cls;
    }

    // Called on the worker. The error object is queued and turned into text on the Tk thread. For
    // ValueError("bad") the Ask dialog shows "bad" and the Generate dialog "ValueError"; the
    // output pane gets the text in both cases, once the dialog has been dismissed.
    void report_error(py::object e) {
        py::object s = self;
        bool fb = feedback;
        post(s, py::cpp_function([s, fb](py::object err) {
                 std::string text = redact_secrets(str_of(err), secrets_from_env());
                 std::string detail = fb ? text : str_of(py::type::handle_of(err).attr("__name__"));
                 messagebox().attr("showerror")("GenAI Error", detail);
                 s.attr("_append_output")("\nGenAI Error: " + text + "\n");
                 s.attr("status_var").attr("set")("GenAI: error");
             }),
             py::make_tuple(e));
    }
};

// Attaches the relay for the duration of `call` when verbose logging is on; the handler is
// removed and the level restored whatever happens.
py::object with_relay(py::object self, Relay& relay, py::object progress, const std::string& logger_name,
                      const char* action, const std::function<py::object()>& call) {
    py::object log = py::module_::import("logging").attr("getLogger")(logger_name);
    // Saved before anything changes. This is the logger's own level, not the one inherited from
    // its parents, so a logger that had none set goes back to inheriting.
    py::object old_level = log.attr("level");
    py::object handler = py::none();
    // A plain attribute rather than the Tk variable behind the checkbox, because this runs on a
    // worker thread.
    if (truth(py::getattr(self, "_verbose_llm", py::bool_(false)))) {
        handler = relay.handler_class(progress, action)();
        handler.attr("setLevel")(py::module_::import("logging").attr("DEBUG"));
        log.attr("addHandler")(handler);
        log.attr("setLevel")(py::module_::import("logging").attr("DEBUG"));
    }
    auto cleanup = [&]() {
        // No handler means that the level was not changed either, so there is nothing to undo.
        if (handler.is_none()) return;
        try {
            log.attr("removeHandler")(handler);
            log.attr("setLevel")(old_level);
        } catch (const py::error_already_set& e) {
            if (!is_exception(e)) throw;
        }
    };
    py::object result;
    try {
        result = call();
    } catch (...) {
        // Catches C++ and Python errors alike; the original one goes on to the worker's own
        // handler after the logger has been put back.
        cleanup();
        throw;
    }
    cleanup();
    return result;
}

std::string session_stamp(py::object self) {
    // Files made during one output session carry the stamp of that session's label; without a
    // session, or without a label for it, the present time is used. Equal stamps are therefore
    // expected, and the reserve functions tell the files apart by a counter.
    auto sid = opt_str(field(self, "_current_output_session_id"));
    py::dict labels = self.attr("_output_session_display");
    std::string label = (sid && labels.contains(*sid)) ? str_of(labels[py::str(*sid)]) : now_label();
    return safe_stamp(label);
}

// A string needs something other than whitespace. A dict passes with either text or an image, so
// {"text": " ", "images": [{"path": "a.png"}]} is accepted. Values of other types pass unchecked.
bool usable_prompt(py::object p) {
    if (py::isinstance<py::str>(p)) return !py::str(p).attr("strip")().cast<std::string>().empty();
    if (py::isinstance<py::dict>(p)) {
        py::object text = p.attr("get")("text", "");
        bool text_ok = !py::str(text).attr("strip")().cast<std::string>().empty();
        bool images_ok = truth(p.attr("get")("images")) || truth(p.attr("get")("image"));
        return text_ok || images_ok;
    }
    return true;
}

// Shows the warning itself, so callers simply return when it gives true.
bool selection_missing(py::object self) {
    if (!opt_str(field(self, "genai_provider")) || !opt_str(field(self, "genai_model"))) {
        messagebox().attr("showwarning")("GenAI", "No GenAI model selected.");
        return true;
    }
    return false;
}

std::string logger_name_of(py::object module) {
    // Taken from the module actually imported, so after a fallback the relay listens to the
    // fallback's logger and not to the one that was chosen.
    return str_of(py::getattr(module, "__name__", py::str("zemra.genai.zemra_drafting")));
}

std::string read_text(const std::string& path) { return read_utf8_file(path); }

// Works in three stages. The Tk thread asks for the prompt and gathers what needs the interface, a
// worker calls the module and reads the resulting files, and a posted callable fills the editors
// back on the Tk thread. Data passes between the stages as captured copies.
void genai_generate(py::object self) {
    if (selection_missing(self)) return;
    py::object prompt_input = self.attr("_ask_prompt_with_images")("GenAI: Generate Model & Data",
                                                                   "Describe the optimization problem:", "");
    if (prompt_input.is_none() || !usable_prompt(prompt_input)) return;
    // Done before the worker starts, because choosing the module reads a Tk variable and may reset
    // it.
    py::object module = import_selected_module(self);
    std::string logger_name = logger_name_of(module);
    self.attr("status_var").attr("set")(
        "GenAI: generating with " + str_of(self.attr("genai_provider")) + BULLET + str_of(self.attr("genai_model")) +
        BULLET + "method=" + label_for_method(self, str_of(self.attr("genai_method_var").attr("get")())) + " ...");
    self.attr("_clear_output")("GenAI: Generating model and data...");
    // Fixed here on the Tk thread, so the names belong to the session in which the request was
    // made, however long the generation takes.
    std::string stamp = session_stamp(self);
    py::object s = self;
    py::object run = py::cpp_function([s, prompt_input, module, logger_name, stamp]() {
        Relay relay{s, false};
        py::object progress = relay.progress_fn();
        try {
            std::string tmp = run_folder();
            // Both names are taken by creating the files, so two generations in the same
            // second never share them.
            auto [model_path, data_path] = reserve_pair(tmp + "/gen_zemra_" + stamp);
            py::object assessment = with_relay(s, relay, progress, logger_name, "genai_generate", [&]() {
                // The module receives the paths of the two reserved, still empty files; the texts
                // shown later are read back from those files, while its return value serves only
                // as the assessment.
                return module.attr("generative_solve")(prompt_input, model_path, data_path,
                                                       "model_name"_a = s.attr("genai_model"),
                                                       "llm_provider"_a = s.attr("genai_provider"),
                                                       "progress"_a = progress);
            });
            // Reading on the worker keeps the interface free, and a failure here is reported like
            // one from the module, with the editors still untouched.
            std::string model_code = read_text(model_path), data_code = read_text(data_path);
            // Everything is captured by value, since the worker's variables are gone by the time
            // the Tk thread runs this.
            post(s, py::cpp_function([s, model_code, data_code, model_path, data_path, assessment]() {
                s.attr("model_text").attr("delete")("1.0", "end");
                s.attr("model_text").attr("insert")("end", model_code);
                s.attr("data_text").attr("delete")("1.0", "end");
                s.attr("data_text").attr("insert")("end", data_code);
                s.attr("model_file") = model_path;
                s.attr("data_file") = data_path;
                s.attr("editor_notebook").attr("tab")(s.attr("model_frame"), "text"_a = "Model: " + base_name(model_path));
                s.attr("editor_notebook").attr("tab")(s.attr("data_frame"), "text"_a = "Data: " + base_name(data_path));
                // Comes after both texts and both paths are in place, so the saved state refers to
                // the new content and the new files.
                s.attr("_mark_saved")();
                s.attr("highlight")(s.attr("model_text"), "is_data"_a = false);
                s.attr("highlight")(s.attr("data_text"), "is_data"_a = true);
                s.attr("_append_output")("\nGenAI: Generation complete.\n");
                // An empty or missing assessment adds no heading to the output.
                if (truth(assessment))
                    s.attr("_append_output")("\nAssessment:\n" +
                                             py::str(py::module_::import("builtins").attr("format")(assessment, ""))
                                                 .cast<std::string>() +
                                             "\n");
                s.attr("status_var").attr("set")("GenAI: generation complete");
                // By now the result is already in the editors, so a session that cannot be saved
                // does not turn the generation into an error.
                try {
                    s.attr("_save_session")();
                } catch (const py::error_already_set& e) {
                    if (!is_exception(e)) throw;
                }
            }));
        } catch (py::error_already_set& e) {
            // The Python handler has to stand before the std::exception one, which would otherwise
            // catch these errors too and lose their Python type.
            if (!is_exception(e)) throw;
            relay.report_error(e.value());
        } catch (const std::exception& e) {
            // C++ errors, such as those raised while reserving or reading files, are wrapped
            // because report_error needs a Python object whose class name and text it can show.
            relay.report_error(py::module_::import("builtins").attr("OSError")(e.what()));
        }
    });
    worker::start(run);
}

void after_feedback(py::object self, py::object feedback, py::object revised_model, py::object revised_data,
                    const std::string& model_path, const std::string& data_path, bool had_data_file,
                    const std::string& tmp_dir, const std::string& stamp) {
    // Runs on the Tk thread, posted by the Ask worker. The answer is printed first, so it can be
    // read before the question about applying the revisions comes up.
    self.attr("_append_output")("\nFeedback:\n" + str_of(feedback) + "\n");
    bool apply = false;
    // Empty revisions mean a plain answer: no question is asked and neither files nor editors
    // change.
    if (truth(revised_model) || truth(revised_data))
        apply = truth(messagebox().attr("askyesno")(
            "Apply Revisions?", "GenAI returned revised model/data. Apply these revisions to the editors?"));
    if (apply) {
        run_folder();  // made again if it went away meanwhile, and checked again
        auto split = [](const std::string& path, const char* default_ext) {
            std::string base = base_name(path);
            auto dot = base.rfind('.');
            std::string stem = base, ext;
            // A dot in first place does not start an extension.
            // "gen_zemra_2025-01-31_09-05-07_1.mod" becomes "gen_zemra" and ".mod"; "diet" becomes
            // "diet" with the default extension.
            if (dot != std::string::npos && dot != 0) {
                stem = base.substr(0, dot);
                ext = base.substr(dot);
            }
            if (ext.empty()) ext = default_ext;
            return std::make_pair(strip_ts_suffix(stem), ext);
        };
        auto [mstem, mext] = split(model_path, ".mod");
        // The model is written even when only the data was revised; its text then comes from the
        // editor, so the new data file has a model file with the same stamp beside it.
        std::string model_content =
            truth(revised_model) ? str_of(revised_model) : self.attr("model_text").attr("get")("1.0", "end").cast<std::string>();
        // The old stamp was stripped by split, so repeated revisions do not grow the name. A fresh
        // file is reserved each time, and the file that the question was about is not overwritten.
        std::string model_tgt = reserve_file(tmp_dir + "/" + mstem + "_" + stamp, mext);
        atomic_write(model_tgt, model_content, Links::replace);
        std::optional<std::string> data_tgt;
        if (truth(revised_data)) {
            // Without an earlier data file the data borrows the model's stem, so a model "diet"
            // gives a data file starting with "diet_" and ending in ".dat".
            auto [dstem, dext] = had_data_file ? split(data_path, ".dat") : std::make_pair(mstem, std::string(".dat"));
            data_tgt = reserve_file(tmp_dir + "/" + dstem + "_" + stamp, dext);
            atomic_write(*data_tgt, str_of(revised_data), Links::replace);
        }
        // The editors change only after the files have been written, so a write that throws leaves
        // their contents as they were.
        if (truth(revised_model)) {
            self.attr("model_text").attr("delete")("1.0", "end");
            self.attr("model_text").attr("insert")("end", revised_model);
        }
        if (truth(revised_data)) {
            self.attr("data_text").attr("delete")("1.0", "end");
            self.attr("data_text").attr("insert")("end", revised_data);
        }
        self.attr("model_file") = model_tgt;
        // With no revised data, the current data file, its tab title and its saved state all stay
        // as they are.
        if (data_tgt) self.attr("data_file") = *data_tgt;
        self.attr("editor_notebook").attr("tab")(self.attr("model_frame"), "text"_a = "Model: " + base_name(model_tgt));
        if (data_tgt) self.attr("editor_notebook").attr("tab")(self.attr("data_frame"), "text"_a = "Data: " + base_name(*data_tgt));
        self.attr("_mark_saved")("model");
        if (data_tgt) self.attr("_mark_saved")("data");
        self.attr("highlight")(self.attr("model_text"), "is_data"_a = false);
        self.attr("highlight")(self.attr("data_text"), "is_data"_a = true);
        self.attr("_append_output")("\nRevisions applied to editors.\n");
    }
    self.attr("status_var").attr("set")("GenAI: feedback complete");
    // The answer and any revisions are already in place, so an ordinary failure to save the
    // session is ignored.
    try {
        self.attr("_save_session")();
    } catch (const py::error_already_set& e) {
        if (!is_exception(e)) throw;
    }
}

void genai_feedback(py::object self) {
    if (selection_missing(self)) return;
    py::object prompt_input = self.attr("_ask_prompt_with_images")(
        "GenAI: Ask...", "Enter your question about the current model/data:", "");
    if (prompt_input.is_none() || !usable_prompt(prompt_input)) return;
    auto df = opt_str(field(self, "data_file"));
    // Determined before the save call below, which hands back a data path of its own.
    // after_feedback needs to know whether a data file was there beforehand to choose the name of
    // the revised one.
    bool had_data_file = df && path_exists(*df);
    py::tuple paths = self.attr("_ensure_model_data_saved")();
    auto model_path = opt_str(paths[0]);
    // No model path means there is nothing to ask about, so the action ends before the output is
    // cleared or a worker starts.
    if (!model_path) return;
    std::string data_path = str_of(paths[1]);
    py::object module = import_selected_module(self);
    std::string logger_name = logger_name_of(module);
    self.attr("status_var").attr("set")("GenAI: requesting feedback...");
    self.attr("_clear_output")("GenAI: Requesting feedback...");
    std::string stamp = session_stamp(self);
    std::string tmp_dir = run_folder();
    py::object s = self;
    std::string mp = *model_path;
    py::object run = py::cpp_function([s, prompt_input, module, logger_name, stamp, tmp_dir, mp, data_path, had_data_file]() {
        // The true makes the error dialog show the error's text instead of its class name.
        Relay relay{s, true};
        py::object progress = relay.progress_fn();
        try {
            py::object result = with_relay(s, relay, progress, logger_name, "genai_feedback", [&]() {
                return module.attr("generative_feedback")(prompt_input, mp, data_path,
                                                          "model_name"_a = s.attr("genai_model"),
                                                          "llm_provider"_a = s.attr("genai_provider"),
                                                          "progress"_a = progress);
            });
            // Missing keys get defaults. An empty revision is falsy, which after_feedback takes as
            // nothing to apply.
            py::object feedback = result.attr("get")("feedback", "No feedback returned.");
            py::object revised_model = result.attr("get")("revised_model", "");
            py::object revised_data = result.attr("get")("revised_data", "");
            // Copies every captured value, because this runs after the worker's function has
            // returned.
            post(s, py::cpp_function([=]() {
                after_feedback(s, feedback, revised_model, revised_data, mp, data_path, had_data_file, tmp_dir, stamp);
            }));
        } catch (py::error_already_set& e) {
            if (!is_exception(e)) throw;
            relay.report_error(e.value());
        }
    });
    worker::start(run);
}

// Starts no worker of its own: it saves the files, brings the editor tabs into line with them and
// hands over to run_model. Trouble with titles or highlighting is swallowed so that it does not
// stop the solve.
void solve_and_explain(py::object self) {
    py::tuple paths = self.attr("_ensure_model_data_saved")();
    auto model_path = opt_str(paths[0]);
    if (!model_path) return;
    self.attr("_last_solved_model_file") = paths[0];
    self.attr("_last_solved_data_file") = paths[1];
    try {
        self.attr("model_file") = paths[0];
        self.attr("data_file") = paths[1];
        // Titles and highlighting have separate tries, so a failure in the first does not skip the
        // second.
        try {
            self.attr("editor_notebook").attr("tab")(self.attr("model_frame"), "text"_a = "Model: " + base_name(*model_path));
            self.attr("editor_notebook").attr("tab")(self.attr("data_frame"),
                                                     "text"_a = "Data: " + base_name(str_of(paths[1])));
            self.attr("_mark_saved")();
        } catch (const py::error_already_set& e) {
            if (!is_exception(e)) throw;
        }
        try {
            self.attr("highlight")(self.attr("model_text"), "is_data"_a = false);
            self.attr("highlight")(self.attr("data_text"), "is_data"_a = true);
        } catch (const py::error_already_set& e) {
            if (!is_exception(e)) throw;
        }
    } catch (const py::error_already_set& e) {
        if (!is_exception(e)) throw;
    }
    // Set before run_model is called, so that whatever the run triggers already finds it.
    self.attr("_explain_after_solve") = true;
    self.attr("run_model")();
}

}  // namespace

void register_assistant(py::module_& m, py::object cls) {
    // Has to come first, since every def below binds onto this class.
    g_cls = cls;
    def("_drain_posts", &drain_posts);
    // Collects the remaining Python arguments into the tuple that post queues, so Python code can
    // hand work to the Tk thread in the same way as the workers here.
    def("_post", [](py::object self, py::object fn, py::args args) { post(self, fn, args); });
    def("_label_for_method", [](py::object self, const std::string& key) { return label_for_method(self, key); });
    def("_import_selected_genai_module", &import_selected_module);
    def("_on_select_genai_method", [](py::object self, const std::string& k) { on_select_method(self, k); },
        py::arg("method_key"));
    def("_on_select_genai_model",
        [](py::object self, const std::string& p, const std::string& mname) { on_select_model(self, p, mname); },
        py::arg("provider_key"), py::arg("model_name"));
    def("_make_select_genai_method_cmd", [](py::object self, py::object key) {
        // The key is captured for each menu entry. The handler is looked up on the object at the
        // time of the click, so a replacement set from Python takes effect.
        return py::cpp_function([self, key]() { self.attr("_on_select_genai_method")(key); });
    });
    def("_make_select_model_cmd", [](py::object self, py::object p, py::object mname) {
        return py::cpp_function([self, p, mname]() { self.attr("_on_select_genai_model")(p, mname); });
    });
    def("_build_genai_model_menus_async", &build_menus_async,
        "Discover models in a background thread and populate the GenAI menu on completion.");
    def("_populate_genai_model_menus", &populate_menus, py::arg("provider_models"));
    def("_ask_prompt_with_images", &ask_prompt_with_images, py::arg("title"), py::arg("prompt"),
        py::arg("initial_text") = "");
    def("_ask_multiline", &ask_multiline, py::arg("title"), py::arg("prompt"), py::arg("initial_text") = "");
    def("genai_generate", &genai_generate);
    def("genai_feedback", &genai_feedback);
    def("_genai_solve_and_explain", &solve_and_explain);

    // Reads the keys from the environment at each call, so it redacts the same values as the
    // progress lines do.
    m.def("_redact", [](const std::string& text) { return redact_secrets(text, secrets_from_env()); },
          "Text with API keys and authorisation headers replaced by [redacted].");
    m.def("_strip_ts_suffix", &strip_ts_suffix);
}

}  // namespace zemra::workbench
