// mtx._mtx: the library's calls for Python. Only types are converted here:
// every rule (the listing, the compiling, the note pairing, the seconds, the
// flag tables) is the library's. Each call runs without the GIL; it is taken
// only to allocate the result, which is then filled without it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mtx/mtx.h"
#include "smf/huge_pages.h"

namespace py = pybind11;

namespace {

// ---- Input: a buffer held for the length of the call, or a descriptor

// A bytes-like object is exported (PyBUF_SIMPLE: contiguous bytes) while the
// call reads it, so a bytearray cannot be resized under it; an int is a file
// descriptor, read from its current offset; a str (a text to compile) is its
// UTF-8 bytes: an ASCII str's own characters, with no copy, else encoded with
// surrogateescape, so that a listing's undecodable bytes compile as they were.
class source {
 public:
  explicit source(const py::object& data) {
    if (py::isinstance<py::int_>(data)) {
      in_ = mtx::input::descriptor(data.cast<int>());
      return;
    }
    py::object bytes = data;
    if (PyUnicode_Check(data.ptr())) {
      if (PyUnicode_IS_ASCII(data.ptr())) {
        in_ = mtx::input::memory(PyUnicode_1BYTE_DATA(data.ptr()),
                                 static_cast<size_t>(PyUnicode_GET_LENGTH(data.ptr())));
        return;  // the caller's reference keeps the str for the call
      }
      bytes = py::reinterpret_steal<py::object>(
          PyUnicode_AsEncodedString(data.ptr(), "utf-8", "surrogateescape"));
      if (!bytes) throw py::error_already_set();
    }
    if (PyObject_GetBuffer(bytes.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    held_ = true;
    in_ = mtx::input::memory(view_.buf, static_cast<size_t>(view_.len));
  }
  source(const source&) = delete;
  source& operator=(const source&) = delete;
  ~source() {
    if (held_) PyBuffer_Release(&view_);
  }
  const mtx::input& input() const { return in_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
  mtx::input in_;
};

// ---- Diagnostics: collected, and with report_fd >= 0 also written there as
// they are made (python -m mtx prints them in the programs' order).

struct collector {
  std::vector<mtx::diagnostic> all;
  int report_fd = -1;
};

void write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error gone: nothing more to say anywhere
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void collect(void* context, const mtx::diagnostic& d) {
  auto* c = static_cast<collector*>(context);
  c->all.push_back(d);
  if (c->report_fd >= 0) {
    std::string line = d.text;
    line += '\n';
    write_all(c->report_fd, line.data(), line.size());
  }
}

// Bytes the programs print (a message quotes the text's own bytes, a file's
// name) as a str: UTF-8, with surrogateescape for anything else, so that
// encoding it back gives what the program prints.
py::str printed(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                     "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// (kind, text, line, byte), with None for "no line" and "no byte".
py::list diagnostics_value(const std::vector<mtx::diagnostic>& all) {
  py::list out;
  for (const mtx::diagnostic& d : all) {
    py::object line = d.line > 0 ? py::object(py::int_(d.line)) : py::object(py::none());
    py::object byte = d.byte >= 0 ? py::object(py::int_(d.byte)) : py::object(py::none());
    out.append(py::make_tuple(mtx::kind_name(d.kind), printed(d.text), line, byte));
  }
  return out;
}

// ---- Results: allocated under the GIL, filled without it

// A result written straight into the buffer of a new str or bytes object:
// a fresh object is the caller's alone, so the library's blocks are copied
// into it without the GIL, which is taken only to make the object larger
// (realloc: the pages move, the bytes are not copied). The str of a listing
// is made of one byte per character: every listing without -u is ASCII;
// anything else is decoded as UTF-8 at the end, with surrogateescape so that
// encoding it back gives the program's bytes.
struct str_kind {
  static PyObject* make(size_t n) { return PyUnicode_New(static_cast<Py_ssize_t>(n), 127); }
  static int resize(PyObject** o, size_t n) { return PyUnicode_Resize(o, static_cast<Py_ssize_t>(n)); }
  static uint8_t* data(PyObject* o) { return PyUnicode_1BYTE_DATA(o); }
};
struct bytes_kind {
  static PyObject* make(size_t n) { return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)); }
  static int resize(PyObject** o, size_t n) { return _PyBytes_Resize(o, static_cast<Py_ssize_t>(n)); }
  static uint8_t* data(PyObject* o) { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(o)); }
};

template <class Kind>
class sink {
 public:
  explicit sink(size_t expected) {
    object_ = Kind::make(expected);
    if (!object_) throw py::error_already_set();
    capacity_ = expected;
    advise_huge_pages();
  }
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;
  ~sink() { Py_XDECREF(object_); }

  // Blocks as they come; a MIDI file's track lengths are patched in place.
  mtx::output output() { return mtx::output::to_callback(write, this, patch); }

  // The result (empty when `keep` is false), or the Python error of a failed
  // allocation.
  py::object take(bool keep = true) {
    if (failed_) throw py::error_already_set();
    if (Kind::resize(&object_, keep ? size_ : 0) != 0) throw py::error_already_set();
    if (std::is_same_v<Kind, str_kind> && keep && (high_ & 0x80)) {
      PyObject* text = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(Kind::data(object_)),
                                            static_cast<Py_ssize_t>(size_), "surrogateescape");
      if (!text) throw py::error_already_set();
      Py_SETREF(object_, text);
    }
    return py::reinterpret_steal<py::object>(std::exchange(object_, nullptr));
  }

 private:
  static mtx::output::write_result write(void* context, const uint8_t* bytes, size_t n) {
    auto* s = static_cast<sink*>(context);
    if (n > s->capacity_ - s->size_ && !s->grow(n)) return mtx::output::write_result::stop;
    std::memcpy(Kind::data(s->object_) + s->size_, bytes, n);
    s->size_ += n;
    uint8_t high = 0;
    for (size_t i = 0; i < n; ++i) high |= bytes[i];
    s->high_ |= high;
    return mtx::output::write_result::ok;
  }

  static bool patch(void* context, uint64_t offset, const uint8_t* bytes, size_t n) {
    auto* s = static_cast<sink*>(context);
    if (offset > s->size_ || n > s->size_ - offset) return false;
    std::memcpy(Kind::data(s->object_) + offset, bytes, n);
    return true;
  }

  bool grow(size_t n) {
    py::gil_scoped_acquire gil;
    const size_t wanted = std::max(capacity_ * 2, size_ + n);
    if (Kind::resize(&object_, wanted) != 0) {
      failed_ = true;  // the error stays set for take()
      return false;
    }
    capacity_ = wanted;
    advise_huge_pages();
    return true;
  }

  // 2 MiB pages for a large object: python/bench.py lists the 40 MB file
  // (262 MB) in 0.09 s with them, 0.23 s without.
  void advise_huge_pages() { ::advise_huge_pages(Kind::data(object_), capacity_); }

  PyObject* object_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  uint8_t high_ = 0;  // the bits of every byte: 0x80 set when any is not ASCII
  bool failed_ = false;
};

// The size of the input, where it is known (memory, a regular file).
size_t input_size(const mtx::input& in) {
  if (in.fd < 0) return in.size;
  struct stat st;
  const off_t at = lseek(in.fd, 0, SEEK_CUR);
  return fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at
             ? static_cast<size_t>(st.st_size - at)
             : 0;
}

// What a result may take: a MIDI file's listing is about seven times the
// file, the file about a sixth of its listing (the object grows past that
// when needed).
constexpr size_t least_result = size_t{1} << 16;
size_t expected_listing(const mtx::input& in) { return std::max(least_result, input_size(in) * 7); }
size_t expected_file(const mtx::input& in) { return std::max(least_result, input_size(in) / 5); }

// The byte ranges of a row that no field covers (the struct's padding), from
// the row's registered dtype.
template <class Row>
std::vector<std::pair<size_t, size_t>> padding_of() {
  std::vector<bool> covered(sizeof(Row), false);
  const py::dict fields = py::dtype::of<Row>().attr("fields");
  for (const auto& item : fields) {
    const auto field = py::reinterpret_borrow<py::tuple>(item.second);
    const auto offset = py::cast<size_t>(field[1]);
    const auto size = py::cast<size_t>(field[0].attr("itemsize"));
    for (size_t i = offset; i < offset + size; ++i) covered[i] = true;
  }
  std::vector<std::pair<size_t, size_t>> gaps;
  for (size_t i = 0; i < sizeof(Row); ++i) {
    if (covered[i]) continue;
    if (!gaps.empty() && gaps.back().first + gaps.back().second == i) {
      ++gaps.back().second;
    } else {
      gaps.push_back({i, 1});
    }
  }
  return gaps;
}

// A numpy array over the vector's own memory: the vector moves into the
// capsule that owns it, with no copy and no Python object per row. The
// padding between fields is zeroed first, so that equal tables have equal
// bytes (tobytes, pickles) and no stale memory goes out with them.
template <class Row>
py::array table(std::vector<Row>&& rows) {
  const std::vector<std::pair<size_t, size_t>> gaps = padding_of<Row>();
  if (!gaps.empty()) {
    py::gil_scoped_release release;
    for (Row& row : rows) {
      auto* bytes = reinterpret_cast<uint8_t*>(&row);
      // Byte stores, not a call of memset for every gap of a few bytes.
      for (const auto& [offset, size] : gaps)
        for (size_t i = 0; i < size; ++i) bytes[offset + i] = 0;
    }
  }
  auto* owned = new std::vector<Row>(std::move(rows));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<Row>*>(p); });
  return py::array_t<Row>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// A text's bytes as UTF-8 where they are valid, else as Latin-1.
py::str decoded(const std::string& raw) {
  PyObject* s = PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()), nullptr);
  if (!s) {
    PyErr_Clear();
    s = PyUnicode_DecodeLatin1(raw.data(), static_cast<Py_ssize_t>(raw.size()), nullptr);
    if (!s) throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(s);
}

// ---- The calls

// -> (text, status, diagnostics). With out_fd >= 0 the listing goes to that
// descriptor and text is None.
py::tuple list_call(const py::object& data, const mtx::list_options& options, int out_fd,
                    int report_fd) {
  source in(data);
  collector diagnostics;
  diagnostics.report_fd = report_fd;
  const mtx::diagnostic_handler handler{collect, &diagnostics};
  mtx::list_result r;
  if (out_fd >= 0) {
    {
      py::gil_scoped_release release;
      r = mtx::list(in.input(), options, mtx::output::to_descriptor(out_fd), &handler);
    }
    return py::make_tuple(py::none(), r.status, diagnostics_value(diagnostics.all));
  }
  sink<str_kind> text(expected_listing(in.input()));
  {
    py::gil_scoped_release release;
    r = mtx::list(in.input(), options, text.output(), &handler);
  }
  py::object listing = text.take();
  return py::make_tuple(listing, r.status, diagnostics_value(diagnostics.all));
}

// -> (file bytes, status, diagnostics, complete). A fatal error ends the
// compiling where it stands (complete false): the program then leaves no
// file, and the bytes are empty.
py::tuple compile_call(const py::object& data, const mtx::compile_options& options, int report_fd) {
  source in(data);
  collector diagnostics;
  diagnostics.report_fd = report_fd;
  const mtx::diagnostic_handler handler{collect, &diagnostics};
  sink<bytes_kind> file(expected_file(in.input()));
  mtx::compile_result r;
  {
    py::gil_scoped_release release;
    r = mtx::compile(in.input(), options, file.output(), &handler);
  }
  py::object midi = file.take(r.complete);
  return py::make_tuple(midi, r.status, diagnostics_value(diagnostics.all), r.complete);
}

// -> (fields of the score as a dict, status, diagnostics).
py::tuple read_call(const py::object& data, bool keep_going) {
  source in(data);
  collector diagnostics;
  const mtx::diagnostic_handler handler{collect, &diagnostics};
  mtx::read_options options;
  options.keep_going = keep_going;
  mtx::read_result r;
  {
    py::gil_scoped_release release;
    r = mtx::read(in.input(), options, &handler);
  }
  mtx::score& s = r.score;
  py::dict fields;
  fields["format"] = s.format;
  fields["division"] = s.division;
  fields["track_count"] = s.track_count;
  fields["events"] = s.events;
  fields["notes"] = table(std::move(s.notes));
  fields["controls"] = table(std::move(s.controls));
  fields["pitch_bends"] = table(std::move(s.pitch_bends));
  fields["programs"] = table(std::move(s.programs));
  fields["tempos"] = table(std::move(s.tempos));
  fields["time_signatures"] = table(std::move(s.time_signatures));
  fields["key_signatures"] = table(std::move(s.key_signatures));
  py::list texts;
  for (const mtx::text_event& t : s.texts) {
    texts.append(py::make_tuple(t.track, t.time, t.time_s, t.type, decoded(t.raw),
                                py::bytes(t.raw)));
  }
  fields["texts"] = texts;
  return py::make_tuple(fields, r.status, diagnostics_value(diagnostics.all));
}

// ---- The programs' flag tables

// The arguments as bytes (os.fsencode: a name need not be UTF-8) -> (options,
// the names as bytes, the messages, status).
template <class Options>
py::tuple parse_with(mtx::parsed_arguments<Options> (*parse)(int, const char* const*),
                     const std::vector<std::string>& argv) {
  std::vector<const char*> pointers;
  for (const std::string& a : argv) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  const mtx::parsed_arguments<Options> p = parse(static_cast<int>(argv.size()), pointers.data());
  py::list names;
  for (const std::string& name : p.names) names.append(py::bytes(name));
  return py::make_tuple(p.options, names, diagnostics_value(p.messages), p.status);
}

}  // namespace

PYBIND11_MODULE(_mtx, m) {
  m.doc() = "The mtx library's calls; the public interface is the package mtx.";

  // The rows of the score's tables, field for field.
  PYBIND11_NUMPY_DTYPE(mtx::note, track, channel, pitch, velocity, start, end, start_s, end_s);
  PYBIND11_NUMPY_DTYPE(mtx::control_change, track, channel, time, time_s, number, value);
  PYBIND11_NUMPY_DTYPE(mtx::pitch_bend, track, channel, time, time_s, value);
  PYBIND11_NUMPY_DTYPE(mtx::program_change, track, channel, time, time_s, program);
  PYBIND11_NUMPY_DTYPE(mtx::tempo_change, track, time, time_s, mpq, bpm);
  PYBIND11_NUMPY_DTYPE(mtx::time_signature, track, time, time_s, numerator, denominator, clocks,
                       notated_32nds);
  PYBIND11_NUMPY_DTYPE(mtx::key_signature, track, time, time_s, sharps, minor);

  py::class_<mtx::list_options>(m, "ListOptions")
      .def(py::init<>())
      .def_readwrite("measures", &mtx::list_options::measures)
      .def_readwrite("fold", &mtx::list_options::fold)
      .def_readwrite("keep_going", &mtx::list_options::keep_going)
      .def_readwrite("split_sysex", &mtx::list_options::split_sysex)
      .def_readwrite("note_names", &mtx::list_options::note_names)
      .def_readwrite("seconds", &mtx::list_options::seconds)
      .def_readwrite("utf8", &mtx::list_options::utf8)
      .def_readwrite("long_keywords", &mtx::list_options::long_keywords);
  py::class_<mtx::compile_options>(m, "CompileOptions")
      .def(py::init<>())
      .def_readwrite("running_status", &mtx::compile_options::running_status);

  m.def("list", &list_call, py::arg("data"), py::arg("options"), py::arg("out_fd") = -1,
        py::arg("report_fd") = -1);
  m.def("compile", &compile_call, py::arg("data"), py::arg("options"), py::arg("report_fd") = -1);
  m.def("read", &read_call, py::arg("data"), py::arg("keep_going") = false);
  m.def("parse_list_arguments", [](const std::vector<std::string>& argv) {
    return parse_with(mtx::parse_list_arguments, argv);
  });
  m.def("parse_compile_arguments", [](const std::vector<std::string>& argv) {
    return parse_with(mtx::parse_compile_arguments, argv);
  });
  m.def("list_usage_text", [](const std::string& program) { return mtx::list_usage_text(program.c_str()); });
  m.def("compile_usage_text",
        [](const std::string& program) { return mtx::compile_usage_text(program.c_str()); });
  m.def("version", [] { return std::string(mtx::version()); });
}
