#include "zemra/kernel/array_solve.hpp"

namespace zemra::kernel {

namespace {

pyb::object steal(PyObject* p) {
    if (!p) throw pyb::error_already_set();
    return pyb::reinterpret_steal<pyb::object>(p);
}

// The record of a model without columns: the program's short-circuit.
pyb::dict short_circuit(const pyb::dict& a) {
    pyb::dict r;
    if (a["feasible"].cast<bool>()) {
        r["status"] = "OPTIMAL";
        r["objective_value"] = a["objective"];
    } else {
        r["status"] = "INFEASIBLE";
        r["objective_value"] = pyb::none();
    }
    r["solution"] = pyb::dict();
    return r;
}

pyb::object matrix(const pyb::object& csr_matrix, const pyb::dict& a, const char* side, size_t n) {
    std::string s(side);
    pyb::object b = a[pyb::str("b_" + s)];
    size_t rows = pyb::len(b);
    if (rows == 0) return pyb::none();
    return csr_matrix(pyb::make_tuple(a[pyb::str("A_" + s + "_data")],
                                      pyb::make_tuple(a[pyb::str("A_" + s + "_rows")], a[pyb::str("A_" + s + "_cols")])),
                      pyb::arg("shape") = pyb::make_tuple(rows, n));
}

}  // namespace

pyb::dict solve_from_arrays(pyb::handle generator) { return solve_arrays(generator.attr("_solver_arrays")()); }

pyb::dict solve_arrays(pyb::dict a) {
    if (!a["has_columns"].cast<bool>()) return short_circuit(a);

    pyb::module_ time = pyb::module_::import("time");
    pyb::object linprog = pyb::module_::import("scipy.optimize").attr("linprog");
    pyb::object csr_matrix = pyb::module_::import("scipy.sparse").attr("csr_matrix");
    const size_t n = pyb::len(a["var_names"]);
    // As in the program, the matrices are built before its try block: a failure here is raised.
    pyb::object A_eq = matrix(csr_matrix, a, "eq", n);
    pyb::object A_ub = matrix(csr_matrix, a, "ub", n);
    // The matrices hold their own copies: the triplets can go before the solver starts.
    for (const char* k : {"A_eq_rows", "A_eq_cols", "A_eq_data", "A_ub_rows", "A_ub_cols", "A_ub_data"})
        PyDict_DelItemString(a.ptr(), k);

    pyb::dict results;
    try {
        pyb::object start = time.attr("time")();
        pyb::dict kw;
        kw["A_ub"] = A_ub;
        kw["b_ub"] = A_ub.is_none() ? pyb::object(pyb::none()) : pyb::object(a["b_ub"]);
        kw["A_eq"] = A_eq;
        kw["b_eq"] = A_eq.is_none() ? pyb::object(pyb::none()) : pyb::object(a["b_eq"]);
        kw["bounds"] = a["bounds"];
        kw["method"] = "highs";
        if (!a["integrality"].is_none()) kw["integrality"] = a["integrality"];
        pyb::object res = linprog(a["c"], **kw);
        pyb::object end = time.attr("time")();

        pyb::object status = res.attr("status");
        static const char* const kStatus[] = {"OPTIMAL", "ITERATION_LIMIT", "INFEASIBLE", "UNBOUNDED"};
        pyb::object status_str = pyb::str("ERROR");
        if (PyLong_Check(status.ptr()) || pyb::isinstance<pyb::float_>(status)) {
            for (int k = 0; k < 4; ++k)
                if (status.equal(pyb::int_(k))) status_str = pyb::str(kStatus[k]);
        }
        if (pyb::bool_(res.attr("success")) && status.equal(pyb::int_(0))) {
            // One C-level pass: the values stay the solver's numpy floats, as res.x[i] gives them.
            pyb::object builtins = pyb::module_::import("builtins");
            pyb::object solution = builtins.attr("dict")(builtins.attr("zip")(a["var_names"], res.attr("x")));
            pyb::object objective = res.attr("fun");
            if (a["maximize"].cast<bool>()) objective = steal(PyNumber_Negative(objective.ptr()));
            objective = steal(PyNumber_InPlaceAdd(objective.ptr(), pyb::object(a["objective_offset"]).ptr()));
            results["solution"] = solution;
            results["objective_value"] = objective;
            results["status"] = status_str;
            pyb::dict stats;
            stats["status"] = status;
            stats["message"] = res.attr("message");
            stats["nit"] = res.attr("nit");
            stats["crossover_nit"] = pyb::getattr(res, "crossover_nit", pyb::none());
            stats["time"] = steal(PyNumber_Subtract(end.ptr(), start.ptr()));
            results["stats"] = stats;
        } else {
            pyb::object message = res.attr("message");
            // The program joins the message to its report line: a message that is no text fails there.
            if (!pyb::isinstance<pyb::str>(message)) steal(PyNumber_Add(pyb::str("").ptr(), message.ptr()));
            results["status"] = status_str;
            results["message"] = message;
            results["objective_value"] = pyb::none();
        }
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        results["status"] = "ERROR";
        results["message"] = pyb::str(e.value());
        results["objective_value"] = pyb::none();
    }
    return results;
}

}  // namespace zemra::kernel
