/*
 * Turns a path or a type's name into bytes and has frameio::printable escape them, so that
 * messages made here and Python's printable() show names alike.
 */
#include "printable_text.hpp"

#include "bindings.hpp"
#include "frameio/printable.hpp"

namespace rawformat_python {

namespace {

std::string system_bytes(const py::handle& text)
{
    const py::object os = py::module_::import("os");
    const py::object path = os.attr("fspath")(text);
    try {
        return os.attr("fsencode")(path).cast<std::string>();
    } catch (const py::error_already_set& error) {
        // Only a str that cannot be encoded goes on to the fallback; other errors reach the
        // caller. As fsencode returns bytes unchanged, `path` is then a str and has encode().
        if (!error.matches(PyExc_UnicodeEncodeError)) {
            throw;
        }
    }
    // A lone U+D800, for example, becomes the bytes ED A0 80.
    return path.attr("encode")("utf-8", "surrogatepass").cast<std::string>();
}

}  // namespace

std::string shown(const py::handle& text)
{
    return frameio::printable(system_bytes(text));
}

std::string type_name(const py::handle& value)
{
    return shown(py::type::handle_of(value).attr("__name__"));
}

void define_printable(py::module_& module)
{
    module.def(
        "printable", [](const py::handle& text) { return py::str(shown(text)); }, py::arg("text"),
        R"(printable(text) -> str

text (str, bytes or os.PathLike) as rawframe's messages show a name: every
byte that is not part of a printable UTF-8 character escaped as \n, \r, \t,
\0 or \xHH, a backslash doubled. For the package's own messages.)");
}

}  // namespace rawformat_python
