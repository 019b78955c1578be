#include "zemra/workbench/colouring.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "zemra/workbench/highlight.hpp"
#include "zemra/workbench/mirror.hpp"
#include "zemra/workbench/search.hpp"
#include "zemra/workbench/tkglue.hpp"

namespace zemra::workbench {

namespace {

using namespace tk;

// One change of colour: tag or untag [start, end).
struct Step {
    const std::string* tag;
    size_t start, end;
    bool on;
};

// A pass worked out on a thread of its own, over a copy of the text, so that lexing and parsing
// a long buffer never holds the window; the event loop polls for it and applies it only if the
// text is still the one it read.
struct Job {
    std::string code;
    std::wstring wcode;
    bool is_data = false, validate = false;
    uint64_t version = 0;
    ColourPass pass;
    bool failed = false;  // out of memory, say: the colours stay as they are
    std::atomic<bool> done{false};
};

// Passes still running, awaited at exit: they read tables that the process's end destroys.
std::atomic<int> g_jobs_running{0};

void await_jobs() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    py::gil_scoped_release nogil;
    while (g_jobs_running.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A pass asked for while another runs: the latest one asked waits its turn.
struct Request {
    bool is_data, validate;
    py::object self, then;
};

// An editor followed: its mirror, the edit in progress, and the colours still to change.
struct Followed {
    EditorMirror mirror;
    bool lost = false;          // an edit the mirror could not follow: its text is read back from Tk
    bool colours_lost = false;  // and the colours Tk holds are cleared by the next pass

    // The edit between the command's start and its end (Tk resolves the indices before it).
    enum class Edit { none, insert, erase, replace } edit = Edit::none;
    size_t from = 0, to = 0;
    std::wstring text;
    std::optional<std::vector<std::string>> tags;

    // The colours a sliced pass still has to change, valid while the text is that of `plan_version`.
    std::vector<ColourChange> plan;
    uint64_t plan_version = 0;
    py::object slice_after = py::none();

    std::shared_ptr<Job> job;        // the pass running, if any
    std::optional<Request> waiting;  // the one asked for since

    // Text and index map of the mirror's current version, made on demand.
    uint64_t utf8_version = ~uint64_t(0), map_version = ~uint64_t(0);
    std::string utf8;
    std::unique_ptr<IndexMap> map;

    const std::string& text_utf8() {
        if (utf8_version != mirror.version()) {
            utf8 = to_utf8(mirror.text());
            utf8_version = mirror.version();
        }
        return utf8;
    }
    const IndexMap& index_map() {
        if (map_version != mirror.version()) {
            map = std::make_unique<IndexMap>(mirror.text());
            map_version = mirror.version();
        }
        return *map;
    }
};

Followed* followed(py::handle editor) {
    py::object f = py::getattr(editor, "_zemra_followed", py::none());
    if (f.is_none()) return nullptr;
    return &py::cast<Followed&>(f);
}

// The offset of a Tk index, or none where it falls inside a character Tk counts as two.
std::optional<size_t> offset_of(py::handle editor, const Followed& f, const std::string& index) {
    std::string at = str_of(editor.attr("tk").attr("call")(editor.attr("_w"), "index", index));
    auto dot = at.find('.');
    if (dot == std::string::npos) return std::nullopt;
    long line = std::stol(at.substr(0, dot)), column = std::stol(at.substr(dot + 1));
    size_t off = f.mirror.offset(line, column);
    // Tk's index is always within its line: walking back from the offset must give the same
    // column, else it falls inside a character Tk counts as two.
    if (size_t(line) <= f.mirror.lines()) {
        size_t start = f.mirror.offset(line, 0);
        long col = 0;
        for (size_t k = start; k < off; ++k) col += uint32_t(f.mirror.text()[k]) > 0xFFFF ? 2 : 1;
        if (col != column) return std::nullopt;
    }
    return off;
}

// Before an edit command runs: where it will act.
void on_enter(py::handle editor, Followed& f, const py::tuple& words) {
    f.edit = Followed::Edit::none;
    if (f.lost || words.size() < 3) return;
    std::string sub = str_of(words[1]);
    try {
        auto at = [&](size_t k) { return offset_of(editor, f, str_of(words[k])); };
        auto chars = [&](size_t first) {
            // insert/replace: chars ?tagList chars tagList ...?; one tag list, or none, is followed
            if (words.size() > first + 2) return false;
            f.text = to_wide(str_of(words[first]));
            if (words.size() == first + 2) {
                f.tags.emplace();
                for (auto t : py::tuple(editor.attr("tk").attr("splitlist")(words[first + 1]))) f.tags->push_back(str_of(t));
            } else {
                f.tags.reset();
            }
            return true;
        };
        if (sub == "insert" && words.size() >= 4) {
            auto a = at(2);
            if (!a || !chars(3)) { f.lost = true; return; }
            f.from = *a;
            f.edit = Followed::Edit::insert;
        } else if (sub == "delete" && words.size() <= 4) {
            auto a = at(2);
            auto b = words.size() == 4 ? at(3)
                                       : offset_of(editor, f, str_of(words[2]) + " +1 indices");
            if (!a || !b) { f.lost = true; return; }
            f.from = *a;
            f.to = *b;
            f.edit = Followed::Edit::erase;
        } else if (sub == "replace" && words.size() >= 5) {
            auto a = at(2), b = at(3);
            // A replacement that reaches past the final newline moves its insertion by Tk's rules.
            if (!a || !b || !chars(4) || *b >= f.mirror.text().size()) { f.lost = true; return; }
            f.from = *a;
            f.to = *b;
            f.edit = Followed::Edit::replace;
        } else if (sub == "delete" || sub == "insert" || sub == "replace") {
            f.lost = true;  // several ranges at once
        }
    } catch (const py::error_already_set& e) {
        if (!is_tcl_error(e)) throw;
        f.edit = Followed::Edit::none;  // a bad index: Tk refuses the command too
    }
}

// After it ran: the mirror takes the edit, and checks its line count against Tk's.
void on_leave(py::handle editor, Followed& f, bool ok) {
    auto edit = f.edit;
    f.edit = Followed::Edit::none;
    if (edit == Followed::Edit::none || !ok || f.lost) return;
    const std::vector<std::string>* tags = f.tags ? &*f.tags : nullptr;
    if (edit == Followed::Edit::insert) {
        f.mirror.insert(f.from, f.text, tags);
    } else if (edit == Followed::Edit::erase) {
        if (f.from < f.to) f.mirror.erase(f.from, f.to);
    } else {
        if (f.from < f.to) f.mirror.erase(f.from, f.to);
        f.mirror.insert(f.from, f.text, tags);
    }
    std::string end = str_of(editor.attr("tk").attr("call")(editor.attr("_w"), "index", "end"));
    if (std::stoul(end.substr(0, end.find('.'))) != f.mirror.lines() + 1) f.lost = true;
}

// A mirror that lost track takes Tk's text again; where its colours are then is not known, so
// the next pass clears them (`colours` asks for that now).
void resync(py::handle editor, Followed& f, bool colours) {
    if (f.lost) {
        f.mirror.reset(to_wide(editor.attr("get")("1.0", "end").cast<std::string>()));
        f.plan.clear();
        f.lost = false;
        f.colours_lost = true;
    }
    if (colours && f.colours_lost) {
        for (const auto& [tag, color] : token_colors()) editor.attr("tag_remove")(tag, "1.0", "end");
        f.mirror.forget_colours();
        f.colours_lost = false;
    }
}

std::vector<ColourChange> wanted_changes(Followed& f, bool is_data, bool validate, std::optional<SyntaxFault>* fault) {
    const std::string& code = f.text_utf8();
    ColourPass pass;
    {
        py::gil_scoped_release nogil;
        pass = is_data ? colour_data(code, f.mirror.text(), validate) : colour_model(code, f.mirror.text());
    }
    if (fault) *fault = pass.fault;
    return f.mirror.difference(pass.spans);
}

// Gives Tk the steps (one tag and one kind per call, positions last first: Tk finds a position by
// walking its line from the start, so each range then meets one untouched stretch), and the
// mirror takes them.
void apply_steps(py::handle editor, Followed& f, std::vector<Step>& steps) {
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        if (*a.tag != *b.tag) return *a.tag < *b.tag;
        if (a.on != b.on) return a.on < b.on;
        return a.start > b.start;
    });
    const IndexMap& map = f.index_map();
    py::object call = editor.attr("tk").attr("call");
    py::object w = editor.attr("_w");
    for (size_t k = 0; k < steps.size();) {
        size_t j = k;
        while (j < steps.size() && j - k < 1000 && *steps[j].tag == *steps[k].tag && steps[j].on == steps[k].on) ++j;
        py::tuple args(2 * (j - k) + 4);
        args[0] = w;
        args[1] = py::str("tag");
        args[2] = py::str(steps[k].on ? "add" : "remove");
        args[3] = py::str(*steps[k].tag);
        Spans spans;
        for (size_t i = k; i < j; ++i) {
            args[2 * (i - k) + 4] = py::str(map.index((long long)steps[i].start));
            args[2 * (i - k) + 5] = py::str(map.index((long long)steps[i].end));
            spans.emplace_back(steps[i].start, steps[i].end);
        }
        call(*args);
        std::reverse(spans.begin(), spans.end());
        f.mirror.colour(*steps[k].tag, spans, steps[k].on);
        k = j;
    }
}

std::vector<Step> steps_of(std::vector<ColourChange>& plan) {
    std::vector<Step> all;
    for (auto& c : plan) {
        for (auto [s, e] : c.off) all.push_back({&c.tag, s, e, false});
        for (auto [s, e] : c.on) all.push_back({&c.tag, s, e, true});
    }
    return all;
}

void run_slice(py::object editor);

// Changes colours for a moment: first those on screen, then the rest in text order; what is
// left goes on after the event loop has had its turn.
void slice(py::object editor, Followed& f) {
    using clock = std::chrono::steady_clock;
    constexpr auto budget = std::chrono::milliseconds(20);
    auto started = clock::now();
    if (f.plan_version != f.mirror.version()) {
        // Edited since the plan was made: the edit has scheduled a pass of its own, worked out
        // off the event loop, which brings the colours of the new text.
        f.plan.clear();
        f.slice_after = py::none();
        return;
    }
    std::vector<ColourChange> plan = std::move(f.plan);
    f.plan.clear();
    std::vector<Step> all = steps_of(plan);
    if (all.empty()) {  // nothing to change: the view is not even asked (on a long line that costs a layout)
        f.slice_after = py::none();
        return;
    }
    size_t first = 0, last = f.mirror.text().size();
    try {
        auto line_of = [&](const char* at) {
            std::string i = str_of(editor.attr("index")(at));
            return std::stol(i.substr(0, i.find('.')));
        };
        long top = line_of("@0,0"), bottom = line_of(("@0," + str_of(editor.attr("winfo_height")())).c_str());
        first = f.mirror.offset(top, 0);
        last = f.mirror.offset(bottom + 1, 0);
    } catch (const py::error_already_set& e) {
        if (!is_tcl_error(e)) throw;
    }
    auto rest = std::stable_partition(all.begin(), all.end(),
                                      [&](const Step& s) { return s.end > first && s.start < last; });
    std::stable_sort(rest, all.end(), [](const Step& a, const Step& b) { return a.start < b.start; });
    size_t done = 0;
    // At least one batch a slice: on a busy machine working out the plan and the view alone can
    // take the whole budget, and the colours would then never settle.
    while (done < all.size() && (done == 0 || clock::now() - started < budget)) {
        std::vector<Step> batch(all.begin() + long(done), all.begin() + long(std::min(all.size(), done + 200)));
        done += batch.size();
        apply_steps(editor, f, batch);
    }
    if (done < all.size()) {
        // What is left, by tag.
        for (size_t k = done; k < all.size(); ++k) {
            const Step& s = all[k];
            auto it = std::find_if(f.plan.begin(), f.plan.end(), [&](const ColourChange& c) { return c.tag == *s.tag; });
            if (it == f.plan.end()) {
                f.plan.push_back({*s.tag, {}, {}});
                it = f.plan.end() - 1;
            }
            (s.on ? it->on : it->off).emplace_back(s.start, s.end);
        }
        for (auto& c : f.plan) {
            std::sort(c.on.begin(), c.on.end());
            std::sort(c.off.begin(), c.off.end());
        }
        f.plan_version = f.mirror.version();
        py::object weak = editor;
        f.slice_after = editor.attr("after")(1, py::cpp_function([weak]() { run_slice(weak); }));
    } else {
        f.slice_after = py::none();
    }
}

void run_slice(py::object editor) {
    Followed* f = followed(editor);
    if (!f) return;
    f->slice_after = py::none();
    try {
        if (!truth(editor.attr("winfo_exists")())) return;
    } catch (const py::error_already_set&) {
        return;
    }
    resync(editor, *f, true);
    slice(editor, *f);
}

// The syntax check's mark and record: cleared, then set from `fault` (a pass without the check
// clears them too; the check's own pass follows).
void show_fault(py::object self, py::object editor, const std::optional<SyntaxFault>& fault) {
    editor.attr("tag_remove")("ERROR", "1.0", "end");
    py::dict by_widget = self.attr("_last_syntax_error_by_widget");
    by_widget[editor] = py::none();
    self.attr("_last_syntax_error") = py::none();
    if (fault) {
        std::string line = std::to_string(fault->line);
        editor.attr("tag_add")("ERROR", line + ".0", line + ".end");
        by_widget[editor] = fault->message;
        self.attr("_last_syntax_error") = fault->message;
    }
}

void start_job(py::object editor, Followed& f, Request r);

void poll_job(py::object editor, std::shared_ptr<Job> job, Request r) {
    Followed* f = followed(editor);
    if (!f || f->job != job) return;
    if (!job->done.load()) {
        editor.attr("after")(10, py::cpp_function([editor, job, r]() { poll_job(editor, job, r); }));
        return;
    }
    f->job.reset();
    bool alive = false;
    try {
        alive = !shutting_down(r.self) && truth(editor.attr("winfo_exists")());
    } catch (const py::error_already_set&) {
    }
    if (!alive) return;
    resync(editor, *f, true);
    // Edited while it ran: the edit has scheduled a pass of its own.
    if (!job->failed && job->version == f->mirror.version()) {
        show_fault(r.self, editor, job->pass.fault);
        f->plan = f->mirror.difference(job->pass.spans);
        f->plan_version = f->mirror.version();
        if (f->slice_after.is_none()) slice(editor, *f);
        if (!r.then.is_none()) r.then();
    }
    if (f->waiting) {
        Request next = std::move(*f->waiting);
        f->waiting.reset();
        start_job(editor, *f, std::move(next));
    }
}

void start_job(py::object editor, Followed& f, Request r) {
    if (f.job) {
        f.waiting = std::move(r);
        return;
    }
    auto job = std::make_shared<Job>();
    job->code = f.text_utf8();
    job->wcode = f.mirror.text();
    job->is_data = r.is_data;
    job->validate = r.validate;
    job->version = f.mirror.version();
    f.job = job;
    static bool hooked = false;
    if (!hooked) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&await_jobs));
        hooked = true;
    }
    ++g_jobs_running;
    std::thread([job]() {
        try {
            job->pass = job->is_data ? colour_data(job->code, job->wcode, job->validate)
                                     : colour_model(job->code, job->wcode);
        } catch (...) {
            job->failed = true;
        }
        job->done.store(true);
        --g_jobs_running;
    }).detach();
    editor.attr("after")(10, py::cpp_function([editor, job, r]() { poll_job(editor, job, r); }));
}

}  // namespace

void register_colouring(py::module_& m) {
    py::class_<Followed>(m, "_FollowedEditor");
}

void track_edits(py::object editor) {
    editor.attr("_zemra_followed") = py::cast(Followed{});
    py::object weak = editor;
    // A trace that fails would refuse the user's edit: what cannot be followed is read back later.
    py::object enter = editor.attr("register")(py::cpp_function([weak](py::args a) {
        Followed* f = followed(weak);
        if (!f || a.size() < 1) return;
        try {
            py::object cmd = a[0];
            // Only the three commands that edit; their words are read only then.
            py::object sub = cmd.attr("split")(" ", 2);
            if (py::len(sub) < 2) return;
            std::string name = str_of(py::list(sub)[1]);
            if (name != "insert" && name != "delete" && name != "replace") return;
            on_enter(weak, *f, py::tuple(weak.attr("tk").attr("splitlist")(cmd)));
        } catch (const py::error_already_set&) {
            f->lost = true;
        } catch (const std::exception&) {
            f->lost = true;
        }
    }));
    py::object leave = editor.attr("register")(py::cpp_function([weak](py::args a) {
        Followed* f = followed(weak);
        if (!f || f->edit == Followed::Edit::none || a.size() < 2) return;
        try {
            on_leave(weak, *f, str_of(a[1]) == "0");
        } catch (const py::error_already_set&) {
            f->lost = true;
        } catch (const std::exception&) {
            f->lost = true;
        }
    }));
    py::object call = editor.attr("tk").attr("call");
    call("trace", "add", "execution", editor.attr("_w"), "enter", enter);
    call("trace", "add", "execution", editor.attr("_w"), "leave", leave);
}

std::optional<std::string> mirrored_text(py::handle editor) {
    Followed* f = followed(editor);
    if (!f) return std::nullopt;
    resync(editor, *f, false);
    const std::string& s = f->text_utf8();
    return s.substr(0, s.size() - 1);
}

void colour_editor(py::object self, py::object editor, bool is_data, bool validate, bool sliced, py::object then) {
    if (!is_data && !validate) return;
    Followed* f = followed(editor);
    if (!f) return;
    resync(editor, *f, true);
    if (sliced) {
        start_job(editor, *f, Request{is_data, validate, self, then});
        return;
    }
    std::optional<SyntaxFault> fault;
    f->plan = wanted_changes(*f, is_data, validate, &fault);
    f->plan_version = f->mirror.version();
    show_fault(self, editor, fault);
    if (!f->slice_after.is_none()) {
        try { editor.attr("after_cancel")(f->slice_after); } catch (const py::error_already_set&) {}
        f->slice_after = py::none();
    }
    std::vector<ColourChange> plan = std::move(f->plan);
    f->plan.clear();
    std::vector<Step> all = steps_of(plan);
    apply_steps(editor, *f, all);
    if (!then.is_none()) then();
}

}  // namespace zemra::workbench
