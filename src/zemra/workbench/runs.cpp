// Solving the editor texts in a child process, the run's status and menu entry, showing the
// result, and exporting the generated program.
#include "zemra/workbench/runs.hpp"

#include <cmath>

#include "zemra/workbench/files.hpp"
#include "zemra/workbench/run_checks.hpp"
#include "zemra/workbench/tkglue.hpp"
#include "zemra/workbench/worker.hpp"

namespace zemra::workbench {

namespace {

using namespace tk;

// Borrowed: the module owns the class, and nothing here may outlive the interpreter.
py::handle g_cls;

// Binds to the class held in g_cls, so register_runs has to set that handle before the first call.
template <class F, class... Extra>
void def(const char* name, F&& f, const Extra&... extra) {
    def_method(g_cls, name, std::forward<F>(f), extra...);
}

// Accepts exactly str: the type pointer is compared, so a subclass of str is refused too, and the
// message then carries the extra note. None is reported as "got NoneType".
void check_str_arg(py::handle v, const char* name) {
    if (Py_TYPE(v.ptr()) == &PyUnicode_Type) return;
    std::string got = py::str(py::type::handle_of(v).attr("__name__")).cast<std::string>();
    std::string note = PyUnicode_Check(v.ptr()) ? ". Note that subclasses of built-in types are not accepted" : "";
    throw py::type_error("Argument '" + std::string(name) + "' has incorrect type (expected str, got " + got + ")" +
                         note);
}

// Gives the message without the exception's type name; detail_of puts the name in front where it
// is wanted.
std::string exc_text(const py::error_already_set& e) { return py::str(e.value()).cast<std::string>(); }

// str(e) and the traceback.format_exc() text of an exception, formatted as while it is handled.
std::pair<std::string, std::string> text_and_traceback(py::error_already_set& e) {
    std::string text = exc_text(e);
    py::object value = e.value();
    py::object tb = e.trace();
    // format_exc reads the exception that the interpreter counts as being handled, and the frames
    // from that exception's own traceback. A C++ catch block sets neither, so both are put in
    // place by hand before the call.
    if (tb && !tb.is_none()) PyException_SetTraceback(value.ptr(), tb.ptr());
    PyErr_SetHandledException(value.ptr());
    std::string formatted;
    try {
        formatted = py::module_::import("traceback").attr("format_exc")().cast<std::string>();
    } catch (...) {
        // The handled exception is cleared on this path as well as on the normal one. Left set, it
        // would appear as the current exception to later Python code on this thread and keep its
        // frames alive.
        PyErr_SetHandledException(nullptr);
        throw;
    }
    PyErr_SetHandledException(nullptr);
    return {text, formatted};
}

// The child: solves the two files and puts one message on the queue. A result that cannot
// cross the process boundary is reported as an error instead of vanishing in the queue.
void solve_wrapper(py::object model_file, py::object data_file, py::object solver_choice, py::object q) {
    // These checks stand outside the try block, so a wrong type raises out of the function and
    // nothing is put on the queue.
    check_str_arg(model_file, "model_file");
    check_str_arg(data_file, "data_file");
    check_str_arg(solver_choice, "solver_choice");
    py::object message;
    try {
        py::object solve = py::module_::import("zemra.zemra_kernel").attr("solve");
        py::object result = solve(model_file, data_file, "solver"_a = solver_choice);
        try {
            // A trial run whose bytes are thrown away. The queue pickles on its own feeder thread,
            // where a failure would not reach this code; doing it here first turns the failure
            // into an "error" message.
            py::module_::import("pickle").attr("dumps")(result);
            message = py::make_tuple("success", result);
        } catch (py::error_already_set& e) {
            // KeyboardInterrupt and SystemExit do not derive from Exception, so they are thrown on
            // instead of being reported as a failed solve. The other handlers here that test for
            // PyExc_Exception follow the same rule.
            if (!e.matches(PyExc_Exception)) throw;
            auto [text, tb] = text_and_traceback(e);
            message = py::make_tuple("error", "the solve result cannot be sent back to the studio: " + text +
                                                  "\n\n" + tb);
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        auto [text, tb] = text_and_traceback(e);
        message = py::make_tuple("error", text + "\n\n" + tb);
    }
    // The message is a pair of kind and payload, which poll_solver takes apart: "success" with the
    // result object, or "error" with text ready for the output pane.
    q.attr("put")(message);
}

// ---------------------------------------------------------------- menu entry

py::object find_run_stop_menu_index(py::object self) {
    // The entry is found by its label, not by a fixed position, so entries may be added around it.
    // A result of 0 is a valid index, so callers must test for None and not for truth.
    if (!has(self, "run_menu")) return py::none();
    try {
        py::object last = self.attr("run_menu").attr("index")("end");
        // Tk has no last index for an empty menu, and tkinter reports that as None.
        if (last.is_none()) return py::none();
        int n = last.cast<int>();
        // "end" gives the index of the last entry, not the count, so the loop includes n: a menu
        // of three entries gives 2 and is read at 0, 1 and 2.
        for (int i = 0; i <= n; ++i) {
            std::string label;
            try {
                label = str_of(self.attr("run_menu").attr("entrycget")(i, "label"));
            } catch (const py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                // Some entries, such as separators, have no label option and raise when asked for
                // it. They are passed over so that the search can go on.
                continue;
            }
            // Both labels are accepted because set_run_menu_running renames the entry. Changing
            // either text there means changing it here too, or the entry is no longer found.
            if (label == "Solve Model" || label == "Stop Model") return py::int_(i);
        }
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    return py::none();
}

// Turns one menu entry into either the start or the stop command by changing its label, command
// and shortcut text together. If the entry is not found, nothing happens.
void set_run_menu_running(py::object self, py::object running_obj) {
    bool running = truth(running_obj);
    py::object idx = self.attr("_find_run_stop_menu_index")();
    if (idx.is_none()) return;
    py::object menu = self.attr("run_menu");
    if (running)
        menu.attr("entryconfigure")(idx, "label"_a = "Stop Model", "command"_a = self.attr("stop_model"),
                                    "accelerator"_a = "");
    else
        menu.attr("entryconfigure")(idx, "label"_a = "Solve Model", "command"_a = self.attr("run_model"),
                                    "accelerator"_a = self.attr("_accel")("R"));
}

// ---------------------------------------------------------------- elapsed-time status

py::object clock_now(py::object self, bool as_float) {
    // Asks Tcl for whole seconds since the epoch and falls back to Python's time.time(), which
    // counts from the same epoch. A start time from one source can therefore be compared with a
    // later reading from the other.
    try {
        py::object v = self.attr("tk").attr("call")("clock", "seconds");
        if (as_float) return py::float_(py::module_::import("builtins").attr("float")(v));
        return v;
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::module_::import("time").attr("time")();
    }
}

// May be called when no timer is running: an absent id is skipped, a failing cancel is ignored,
// and both fields end as None either way.
void stop_run_timer(py::object self) {
    py::object id = field(self, "_run_timer_after_id");
    if (!id.is_none() && truth(id)) {
        try {
            self.attr("after_cancel")(id);
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    self.attr("_run_timer_after_id") = py::none();
    self.attr("_run_started_at") = py::none();
}

// Writes the elapsed time and books its own next call one second later. The chain ends by itself
// once the process is gone or no longer alive.
void tick_run_timer(py::object self) {
    py::object p = field(self, "_solver_process");
    if (p.is_none() || !truth(p.attr("is_alive")())) {
        self.attr("_stop_run_timer")();
        return;
    }
    double now = clock_now(self, true).cast<double>();
    py::object started_obj = field(self, "_run_started_at");
    // Without a recorded start the run counts as starting now, which shows 00:00:00.
    double started = (started_obj.is_none() || !truth(started_obj)) ? now : started_obj.cast<double>();
    // The clock can be set back during a run, so a negative difference is shown as zero. With a
    // start of 100 and a reading of 165, elapsed is 65 and the status ends in "(elapsed
    // 00:01:05)".
    double elapsed = now - started > 0.0 ? now - started : 0.0;
    self.attr("status_var").attr("set")(str_of(self.attr("_run_status_base")) + " (elapsed " + elapsed_text(elapsed) +
                                        ")");
    // The id is kept so that stop_run_timer can cancel the pending call.
    self.attr("_run_timer_after_id") = self.attr("after")(1000, self.attr("_tick_run_timer"));
}

void start_run_timer(py::object self, py::object base) {
    check_str_arg(base, "base_msg");
    // Stopping comes first because it cancels an earlier chain of ticks, which would otherwise run
    // beside the new one, and because it clears _run_started_at, which is set just below.
    self.attr("_stop_run_timer")();
    self.attr("_run_status_base") = base;
    self.attr("_run_started_at") = clock_now(self, false);
    // The first tick is made directly, so the status changes at once. It needs _solver_process to
    // be alive already, or it stops the timer again; run_model therefore starts the process before
    // the timer.
    self.attr("_tick_run_timer")();
}

// ---------------------------------------------------------------- launch

// A run refused before it starts: the note goes to the run's own history entry too, so that
// choosing the entry later shows what the pane showed.
void run_note(py::object self, const std::string& text) { self.attr("_append_output")(text); }

// Takes a run from the editor texts to a live child process: it refuses a second run, checks the
// data, writes both texts to files, starts the child and books the first poll. Each refusal
// returns before a process exists, so there is no run state to undo.
void run_model(py::object self) {
    py::object p = field(self, "_solver_process");
    if (!p.is_none() && truth(p.attr("is_alive")())) {
        messagebox().attr("showinfo")("Solve Model", "Model is already running.");
        return;
    }
    std::string model = buffer_text(self.attr("model_text"));
    std::string data = buffer_text(self.attr("data_text"));
    // The pane is cleared before the checks, so a note from a failed check lands in the output of
    // this run.
    self.attr("_clear_output")("Solve: Solving model...");
    self.attr("status_var").attr("set")("Solving model...");
    std::string solver = has(self, "solver") ? str_of(self.attr("solver").attr("get")()) : "gurobi";

    auto data_file = opt_str(field(self, "data_file"));
    // The file's existence only decides whether this check is made. What gets parsed is the text
    // in the editor, which may differ from the file until it is written further down.
    if (data_file && path_exists(*data_file)) {
        try {
            py::module_ kernel = py::module_::import("zemra.zemra_kernel");
            py::object lexer = kernel.attr("OPLDataLexer")();
            py::object parser = kernel.attr("OPLDataParser")();
            // Building the list runs the lexer to its end, so a lexing error arises before the
            // parser sees a token. The parser then gets an iterator over the finished list.
            py::list toks(lexer.attr("tokenize")(data));
            parser.attr("parse")(toks.attr("__iter__")(), "lexer"_a = lexer);
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            std::string msg = "Error: Data file failed to parse: " + exc_text(e);
            self.attr("status_var").attr("set")(msg);
            run_note(self, "\n" + msg + "\n");
            return;
        }
    }
    // Made with or without a data file. A model with "int n = ...; float c[I] = ...;" and the data
    // "n = 3;" leaves c unassigned, so the run stops with "Data missing for: c".
    auto missing = missing_data_names(model, data);
    if (!missing.empty()) {
        std::string names;
        for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
        std::string msg = "Error: Data missing for: " + names;
        self.attr("status_var").attr("set")(msg);
        run_note(self, "\n" + msg + "\n");
        return;
    }
    auto model_file = opt_str(field(self, "model_file"));
    std::string model_path, data_path;
    bool model_written = false, data_written = false;
    try {
        // The user's own files are written only when the editor changed them (their final line
        // feeds aside) and through their links; run files go through a fresh file renamed into
        // place, so a link planted under ./tmp is replaced, never followed.
        if (model_file) {
            model_path = *model_file;
            model_written = write_if_changed(model_path, text_for_file(model_path, model));
        } else {
            // A model without a file of its own gets a fixed name in the run folder, since the
            // child is given paths and not text. The next such run replaces the file.
            model_path = run_folder() + "/temp_model.mod";
            atomic_write(model_path, model, Links::replace);
        }
        if (data_file) {
            data_path = *data_file;
            data_written = write_if_changed(data_path, text_for_file(data_path, data));
        } else {
            data_path = run_folder() + "/temp_data.dat";
            atomic_write(data_path, data, Links::replace);
        }
    } catch (const std::exception& e) {
        self.attr("status_var").attr("set")(std::string("Error saving temp files: ") + e.what());
        return;
    }
    // A buffer written to its own file is saved; one whose edit was only line feeds at the end
    // was not written, and keeps its mark until it is.
    if (model_written) self.attr("_mark_saved")("model");
    if (data_written) self.attr("_mark_saved")("data");
    py::module_ mp = py::module_::import("multiprocessing");
    // "spawn" starts a fresh interpreter instead of copying this process with its Tk state and
    // threads.
    py::object ctx = mp.attr("get_context")("spawn");
    // Kept apart from the solver selection, so that display_solve_results names the solver this
    // run used even if the user picks another one meanwhile.
    self.attr("_current_solver_choice") = solver;
    self.attr("_solver_queue") = ctx.attr("Queue")();
    // A spawned child receives its target by module and name and its arguments pickled. That is
    // why the target is the function registered on the module, and why paths and plain strings are
    // passed.
    self.attr("_solver_process") = ctx.attr("Process")(
        "target"_a = mod().attr("_solve_wrapper"),
        "args"_a = py::make_tuple(model_path, data_path, solver, self.attr("_solver_queue")));
    self.attr("_solver_process").attr("start")();
    self.attr("_set_run_menu_running")(true);
    self.attr("_start_run_timer")("Solving model...");
    // Only the first poll is booked here; poll_solver books the following ones while the child is
    // alive. This keeps the Tk loop free during the solve.
    self.attr("after")(100, self.attr("_poll_solver"));
}

// ---------------------------------------------------------------- results

void display_solve_results(py::object self, py::object results) {
    // Accepts exactly dict; a subclass is refused like any other type.
    if (Py_TYPE(results.ptr()) != &PyDict_Type) {
        std::string got = py::str(py::type::handle_of(results).attr("__name__")).cast<std::string>();
        throw py::type_error("Argument 'results' has incorrect type (expected dict, got " + got + ")");
    }
    py::dict r = py::reinterpret_borrow<py::dict>(results);
    std::vector<std::string> lines;
    std::string solver = has(self, "_current_solver_choice") ? str_of(self.attr("_current_solver_choice")) : "gurobi";
    lines.push_back("\nSolver: " + solver + "\n");
    if (r.contains("status")) {
        py::object st = r["status"];
        // A status that is present must be a str: None or a number raises TypeError here. A
        // missing key is a different case and shows as UNKNOWN.
        if (!py::isinstance<py::str>(st)) throw py::type_error("can only concatenate str (not \"" +
                                                               str_of(py::type::handle_of(st).attr("__name__")) +
                                                               "\") to str");
        lines.push_back("\nStatus: " + st.cast<std::string>() + "\n");
    } else {
        lines.push_back("\nStatus: UNKNOWN\n");
    }
    // Tested against None and not for truth, so an objective of 0 is still shown.
    if (r.contains("objective_value") && !py::object(r["objective_value"]).is_none())
        lines.push_back("Objective: " + str_of(r["objective_value"]) + "\n");
    // Here truth is the test, so an empty solution leaves out the heading as well.
    if (r.contains("solution") && truth(r["solution"])) {
        lines.push_back("Solution:\n");
        for (auto item : py::iter(py::object(r["solution"]).attr("items")())) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            lines.push_back("  " + str_of(kv[0]) + ": " + str_of(kv[1]) + "\n");
        }
    }
    if (r.contains("stats") && truth(r["stats"])) {
        lines.push_back("\nSolver Statistics (from 'stats' field):\n");
        py::object stats = r["stats"];
        if (py::isinstance<py::dict>(stats)) {
            for (auto item : py::iter(stats.attr("items")())) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                lines.push_back("  " + str_of(kv[0]) + ": " + str_of(kv[1]) + "\n");
            }
        } else {
            lines.push_back(str_of(stats) + "\n");
        }
    } else {
        lines.push_back("\nNo detailed solver statistics available from zemra.solve.\n");
    }
    if (r.contains("message")) lines.push_back("Message: " + str_of(r["message"]) + "\n");
    // The lines are sent only after all of them are built, so an error while formatting leaves the
    // pane without half a result.
    for (const auto& l : lines) self.attr("_append_output")(l);
    // The status bar takes the message first, then the status, then "Done". An empty message still
    // gets its line in the pane but does not blank the status bar.
    if (r.contains("message") && truth(r["message"])) self.attr("status_var").attr("set")(r["message"]);
    else if (r.contains("status")) self.attr("status_var").attr("set")(r["status"]);
    else self.attr("status_var").attr("set")("Done");
}

bool solved_successfully(py::object payload) {
    try {
        if (!py::isinstance<py::dict>(payload)) return false;
        // A solution with content is enough, whatever the status says; the status words matter
        // only when there is none.
        if (truth(payload.attr("get")("solution"))) return true;
        std::string st = str_of(payload.attr("get")("status", "")).c_str();
        // The whole lowered text is compared, not a part of it: "OPTIMAL" passes, while
        // "infeasible" does not pass for containing "feasible".
        py::object lower = py::str(st).attr("lower")();
        std::string s = lower.cast<std::string>();
        for (const char* ok : {"optimal", "feasible", "optimal solution", "feasible solution", "success"})
            if (s == ok) return true;
        return false;
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // A payload that raises while being examined counts as not solved.
        return false;
    }
}

// The explanation after Solve & Explain: asks the default generative back end on a daemon
// thread and hands every visible effect back to the Tk thread.
void explain_solution(py::object self, py::object payload) {
    // Runs on its own thread: every visible effect is handed to the Tk thread.
    auto post_append = [self](const std::string& text) { self.attr("_post")(self.attr("_append_output"), text); };
    try {
        py::module_ json = py::module_::import("json");
        py::object builtins_str = py::module_::import("builtins").attr("str");
        std::string sol_text;
        try {
            // Values that JSON cannot hold are written through str. Sorting can still fail, for
            // example on keys of mixed types, and then the plain str of the payload goes into the
            // prompt.
            sol_text = json.attr("dumps")(payload, "indent"_a = 2, "sort_keys"_a = true, "default"_a = builtins_str)
                           .cast<std::string>();
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            sol_text = str_of(payload);
        }
        std::string prompt =
            "Translate the following optimization solution into clear, non-technical language targeting a lay "
            "user. Include key findings and suggested next steps.\n\nSolution:\n" +
            sol_text;
        py::object model_path = field(self, "_last_solved_model_file");
        py::object data_path = field(self, "_last_solved_data_file");
        post_append("\n[GenAI] Requesting explanation...\n");
        py::object fb;
        try {
            py::object feedback = py::module_::import("zemra.genai.zemra_drafting").attr("generative_feedback");
            // Passes a setting on only if it is a non-empty str; anything else becomes None.
            auto text_or_none = [&](const char* name) -> py::object {
                py::object v = field(self, name);
                return (py::isinstance<py::str>(v) && truth(v)) ? v : py::none();
            };
            py::object provider = text_or_none("genai_provider"), model = text_or_none("genai_model");
            fb = feedback(prompt, model_path, data_path, "llm_provider"_a = provider, "model_name"_a = model,
                          "progress"_a = py::none());
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            post_append("\n[GenAI] Error requesting explanation:\n");
            return;
        }
        std::string out;
        try {
            if (py::isinstance<py::dict>(fb)) {
                // An absent or empty "feedback" entry falls back to the whole reply as JSON, so
                // the user still sees what came back.
                py::object f = fb.attr("get")("feedback");
                out = truth(f) ? str_of(f)
                               : json.attr("dumps")(fb, "indent"_a = 2, "sort_keys"_a = true, "default"_a = builtins_str)
                                     .cast<std::string>();
            } else {
                out = str_of(fb);
            }
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            out = str_of(fb);
        }
        post_append("\n[GenAI] Explanation:\n" + out + "\n");
        // Only the bound method is looked up on this thread; the call itself goes through _post.
        self.attr("_post")(self.attr("status_var").attr("set"), "GenAI: explanation complete");
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        try {
            post_append("\n[GenAI] Explanation failed.\n");
        } catch (const py::error_already_set& e2) {
            // Posting the failure note can fail too. That error is dropped, as this thread has no
            // other way to show it.
            if (!e2.matches(PyExc_Exception)) throw;
        }
    }
}

// Both fields at None mean that no run exists: poll_solver then returns at once, tick_run_timer
// stops, and run_model accepts a new run.
void end_run(py::object self) {
    self.attr("_solver_process") = py::none();
    self.attr("_solver_queue") = py::none();
}

void poll_solver(py::object self) {
    py::object p = field(self, "_solver_process"), q = field(self, "_solver_queue");
    // A poll booked before stop_model ran can still fire afterwards. It finds the fields cleared
    // and ends without booking another.
    if (p.is_none() || q.is_none()) return;
    py::object empty = py::module_::import("queue").attr("Empty");
    py::object msg = py::none();
    // Returns true with msg filled, or false if the queue is empty at this moment. Other errors
    // pass through.
    auto take = [&]() {
        try {
            msg = q.attr("get_nowait")();
            return true;
        } catch (const py::error_already_set& e) {
            if (!e.matches(empty)) throw;
            return false;
        }
    };
    // The queue is read before the process is checked. Waiting for the child first could stall,
    // because a process that has put a large message on a queue does not exit until that message
    // has been read.
    if (!take()) {
        if (truth(p.attr("is_alive")())) {
            self.attr("after")(100, self.attr("_poll_solver"));
            return;
        }
        // The child may have put its message and exited between the two checks: the
        // queue's feeder hands it over just before the process ends.
        p.attr("join")("timeout"_a = 0.5);
        if (!take()) {
            self.attr("_set_run_menu_running")(false);
            self.attr("_append_output")("\nError: Solver process terminated unexpectedly.\n");
            self.attr("_stop_run_timer")();
            self.attr("status_var").attr("set")("Error: Solver process terminated.");
            end_run(self);
            self.attr("_explain_after_solve") = false;
            return;
        }
    }
    py::tuple pair = py::reinterpret_borrow<py::tuple>(msg);
    if (pair.size() != 2) throw py::value_error("unexpected solver message");
    py::object kind = pair[0], payload = pair[1];
    try {
        // Gives the child a moment to finish. The wait is short because it blocks the Tk thread,
        // and an error is ignored since the message is already in hand.
        p.attr("join")("timeout"_a = 0.1);
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    // The run is closed before its result is shown, so an exception from the display cannot leave
    // the menu on "Stop Model" or the timer ticking.
    end_run(self);
    self.attr("_set_run_menu_running")(false);
    self.attr("_stop_run_timer")();
    // The request to explain belongs to this run only, whatever its outcome.
    bool explain = truth(py::getattr(self, "_explain_after_solve", py::bool_(false)));
    self.attr("_explain_after_solve") = false;
    // Any kind other than "success" is treated as an error, with the payload as its text.
    if (!(py::isinstance<py::str>(kind) && kind.cast<std::string>() == "success")) {
        self.attr("_append_output")("\nError:\n" + str_of(payload) + "\n");
        self.attr("status_var").attr("set")("Error running model");
        return;
    }
    self.attr("_display_solve_results")(payload);
    if (!explain) return;
    try {
        if (solved_successfully(payload)) {
            // The lambda holds its own references, which keep the window object and the payload
            // alive until the job on the other thread is done.
            py::object s = self, pl = payload;
            py::object explain_job = py::cpp_function([s, pl]() { explain_solution(s, pl); });
            worker::start(explain_job);
        } else {
            try {
                self.attr("_append_output")(
                    "\n[GenAI] Skipping explanation because solve did not produce a successful solution.\n");
            } catch (const py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
            }
        }
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void stop_model(py::object self) {
    // Both references are taken before end_run clears the fields, because the queue is still
    // needed for closing below.
    py::object p = field(self, "_solver_process"), q = field(self, "_solver_queue");
    bool had_run = !p.is_none();
    if (had_run && truth(p.attr("is_alive")())) {
        try {
            // Asks the child to end first and kills it only if it is still alive after a second.
            // Each join has a limit, so the waits hold up the Tk thread for about two seconds at
            // most.
            p.attr("terminate")();
            p.attr("join")("timeout"_a = 1.0);
            if (truth(p.attr("is_alive")())) {
                p.attr("kill")();
                p.attr("join")("timeout"_a = 1.0);
            }
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    end_run(self);
    self.attr("_stop_run_timer")();
    if (!q.is_none()) {
        try {
            q.attr("close")();
            // Without this, the exit of the studio could wait for the queue's feeder thread to
            // flush data that nobody will read.
            q.attr("cancel_join_thread")();
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    // Only a run that was going on is reported as stopped (closing an idle studio adds
    // nothing to the history); its explanation request goes with it.
    if (had_run) {
        self.attr("_explain_after_solve") = false;
        self.attr("_append_output")("\nExecution stopped by user.\n");
        self.attr("status_var").attr("set")("Execution stopped.");
    }
    // Done even if there was no run, so the menu entry returns to "Solve Model" whatever state it
    // was in.
    self.attr("_set_run_menu_running")(false);
}

// ---------------------------------------------------------------- export

std::string detail_of(const py::error_already_set& e) {
    // Type name and message together, as in "KeyError: 'x'".
    return str_of(e.type().attr("__name__")) + ": " + exc_text(e);
}

void export_model(py::object self) {
    try {
        self.attr("_clear_output")("Export model...");
        std::string model = strip_trailing_newlines(buffer_text(self.attr("model_text"), "end"));
        std::string data = strip_trailing_newlines(buffer_text(self.attr("data_text"), "end"));
        // True for an empty text too, since the search then finds no character outside the set.
        auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; };
        if (blank(model)) {
            messagebox().attr("showwarning")("Export model", "Model editor is empty.");
            return;
        }
        std::string solver = has(self, "solver") ? str_of(self.attr("solver").attr("get")()) : "gurobi";
        std::string code;
        try {
            py::object compiler = py::module_::import("zemra.zemra_kernel").attr("OPLCompiler")();
            // Data made up of white space only is passed as None and not as an empty data text.
            py::object result = compiler.attr("compile_model")(model, blank(data) ? py::object(py::none())
                                                                                : py::object(py::str(data)),
                                                               "solver"_a = solver);
            py::tuple three = py::tuple(result);
            if (three.size() != 3)
                throw py::value_error("expected 3 values from compile_model, got " + std::to_string(three.size()));
            py::object generated = three[1];
            if (!truth(generated)) throw py::value_error("Compiler returned no generated code.");
            code = str_of(generated);
        } catch (py::error_already_set& e) {
            // Python errors raised while compiling are reported here as a failed export, and the
            // function returns; those raised elsewhere in the function reach the outer handler,
            // which has its own wording.
            if (!e.matches(PyExc_Exception)) throw;
            std::string detail = detail_of(e);
            std::string tb = text_and_traceback(e).second;
            self.attr("_append_output")("\nExport failed:\n" + detail + "\n\n" + tb + "\n");
            self.attr("status_var").attr("set")("Error: Export failed: " + detail);
            messagebox().attr("showerror")("Export model", "Export failed:\n" + detail);
            return;
        }
        // Everything but the last line, which stores the outcome in the caller's container.
        std::string body = strip_trailing_newlines(code);
        // Trailing line feeds are already gone, so the last line feed is the one before the last
        // real line: "a\nb\nr = x\n" becomes "a\nb". Code of a single line becomes empty.
        auto cut = body.rfind('\n');
        code = cut == std::string::npos ? std::string() : body.substr(0, cut);
        // Any solver other than "gurobi" gets the scipy file name.
        bool gurobi = solver == "gurobi";
        std::string name = gurobi ? "model_gurobi.py" : "model_scipy.py";
        if (auto mf = opt_str(field(self, "model_file"))) {
            std::string base = base_name(*mf);
            auto dot = base.rfind('.');
            // Only the last extension is cut, so "plan.v2.mod" gives "plan.v2_gurobi.py". A dot in
            // first place is part of the name, so ".mod" stays whole.
            if (dot != std::string::npos && dot != 0) base = base.substr(0, dot);
            name = base + (gurobi ? "_gurobi.py" : "_scipy.py");
        }
        py::list types;
        types.append(py::make_tuple("Python files", "*.py"));
        types.append(py::make_tuple("All files", "*.*"));
        py::object dest = filedialog().attr("asksaveasfilename")("defaultextension"_a = ".py", "initialfile"_a = name,
                                                                "filetypes"_a = types);
        // A cancelled dialog returns an empty value; the export then ends without a message.
        if (dest.is_none() || !truth(dest)) return;
        try {
            atomic_write(str_of(dest), code);
        } catch (const std::exception& e) {
            throw py::value_error(e.what());
        }
        self.attr("status_var").attr("set")("Exported model to " + str_of(dest));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        std::string detail = detail_of(e);
        std::string tb = text_and_traceback(e).second;
        self.attr("_append_output")("\nUnexpected export error:\n" + detail + "\n\n" + tb + "\n");
        self.attr("status_var").attr("set")("Unexpected error during export: " + detail);
        messagebox().attr("showerror")("Export model", "Unexpected error:\n" + detail);
        // The message box holds the function until it is closed. The text set before it is what
        // shows meanwhile, and this one stays afterwards.
        self.attr("status_var").attr("set")("Export failed: " + detail);
    }
}

}  // namespace

void register_runs(py::module_& m, py::object cls) {
    // Must come before the first def below, which binds to this handle. The handle holds no
    // reference, so the class has to be kept alive elsewhere.
    g_cls = cls;
    // Registered on the module and not on the class, because run_model looks it up there and the
    // spawned child has to find it by name.
    m.def("_solve_wrapper", &solve_wrapper, py::arg("model_file"), py::arg("data_file"), py::arg("solver_choice"),
          py::arg("q"), "Wrapper to run solve in a separate process.");
    def("_find_run_stop_menu_index", &find_run_stop_menu_index);
    def("_set_run_menu_running", &set_run_menu_running, py::arg("running"));
    def("_start_run_timer", &start_run_timer, py::arg("base_msg") = "Solving model...");
    def("_tick_run_timer", &tick_run_timer);
    def("_stop_run_timer", &stop_run_timer);
    def("run_model", &run_model);
    def("_poll_solver", &poll_solver);
    def("_display_solve_results", &display_solve_results, py::arg("results"),
        "Format and display solver results in the output pane.");
    def("stop_model", &stop_model);
    def("export_model", &export_model);

    // The shape of a code generator: an object whose generate_code() returns text.
    py::module_ typing = py::module_::import("typing");
    // Calling type with a name, bases and a namespace creates the class at run time, as a class
    // statement would. __module__ is given by hand because no Python module body runs here to
    // supply it.
    py::object proto = py::module_::import("builtins").attr("type")(
        "_CodeGenerator", py::make_tuple(typing.attr("Protocol")), py::dict("__module__"_a = "zemra.workbench"));
    def_method(proto, "generate_code", [](py::object) { return py::none(); });
    m.attr("_CodeGenerator") = proto;
}

}  // namespace zemra::workbench
