// quib._quib: the C API of quib/quib.h for Python. Decoding and encoding run
// with the GIL released; a decoder reading a Python file object takes the GIL
// back only inside its read callback. Errors are raised as the classes of
// quib._errors, built with the C API's message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "quib/quib.h"

namespace py = pybind11;

namespace {

// Raises the quib._errors class for code, with the decoded rows (or None).
[[noreturn]] void raiseCode(int code, const std::string& message, py::object rows) {
    py::object errors = py::module_::import("quib._errors");
    py::object error = errors.attr("_error_for")(code, message, rows);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

std::string messageOr(const char* message, int code) {
    return message != nullptr && *message != '\0' ? std::string(message)
                                                  : std::string(quib_strerror(code));
}

struct DecoderDeleter {
    void operator()(quib_decoder* d) const { quib_decoder_free(d); }
};
struct EncoderDeleter {
    void operator()(quib_encoder* e) const { quib_encoder_free(e); }
};

// One decode of one source. The source object (bytes, a buffer, a file
// object) is kept alive for as long as the decoder may read it.
class Decoder {
  public:
    // name, when given, names a file object's file in messages (the C API
    // knows no name for a read callback).
    Decoder(py::object source, std::uint32_t maxWidth, std::uint32_t maxHeight,
            std::uint64_t maxPixels, std::optional<std::string> name)
        : decoder_(quib_decoder_new()), name_(std::move(name)) {
        if (!decoder_) throw std::bad_alloc();
        int code = QUIB_OK;
        if (py::isinstance<py::str>(source)) {
            const std::string path = source.cast<std::string>();
            code = quib_decoder_set_path(decoder_.get(), path.c_str());
        } else if (PyObject_CheckBuffer(source.ptr())) {
            view_.emplace(py::reinterpret_borrow<py::buffer>(source).request());
            if (!PyBuffer_IsContiguous(view_->view(), 'C'))
                throw py::value_error("quib.open: the buffer is not contiguous");
            owner_ = source;
            code = quib_decoder_set_memory(
                decoder_.get(), view_->ptr,
                static_cast<std::size_t>(view_->size) * static_cast<std::size_t>(view_->itemsize));
        } else if (py::hasattr(source, "read")) {
            owner_ = source;
            readInto_ = py::hasattr(source, "readinto");
            code = quib_decoder_set_reader(decoder_.get(), &Decoder::read, this);
        } else {
            throw py::type_error(
                "quib.open: expected a path, bytes, a buffer or a binary file object, not " +
                std::string(Py_TYPE(source.ptr())->tp_name));
        }
        if (code == QUIB_OK)
            code = quib_decoder_set_limits(decoder_.get(), maxWidth, maxHeight, maxPixels);
        check(code, py::none());
    }

    py::tuple info() {
        quib_info info{};
        int code;
        {
            py::gil_scoped_release release;
            code = quib_decoder_info(decoder_.get(), &info);
        }
        check(code, py::none());
        width_ = info.width;
        height_ = info.height;
        return py::make_tuple(info.width, info.height, info.white_first != 0, info.order,
                              info.pair_flag_word);
    }

    // Every remaining row as a (rows, (width + 7) / 8) array of packed rows.
    // The decode puts row y at y * stride whatever rows came before, so the
    // array has room for every row and the remaining ones are handed back.
    // Its pages are touched only as rows arrive: a header's claim costs
    // address space, not memory.
    py::object image() {
        const std::size_t stride = quib_row_bytes(width_);
        const std::uint32_t first = quib_decoder_rows(decoder_.get());
        py::array_t<std::uint8_t> out({static_cast<std::size_t>(height_), stride});
        int code;
        {
            py::gil_scoped_release release;
            code = quib_decoder_image(decoder_.get(), out.mutable_data(), height_ * stride);
        }
        const std::uint32_t last = quib_decoder_rows(decoder_.get());
        py::object given =
            first == 0 && last == height_ ? py::object(out) : out[py::slice(first, last, 1)];
        if (code != QUIB_OK) check(code, given);
        return given;
    }

    // The next rows into out, a (n, stride) array with stride >= (width + 7)
    // / 8: how many were given, fewer than n only after the last row. Damage
    // raises with the rows given before it in this call (a view of out).
    std::size_t readRows(py::array_t<std::uint8_t, py::array::c_style> out) {
        if (out.ndim() != 2 || static_cast<std::size_t>(out.shape(1)) < quib_row_bytes(width_))
            throw py::value_error("quib: the rows buffer is not (n, (width + 7) / 8)");
        const std::size_t stride = static_cast<std::size_t>(out.shape(1));
        const std::size_t n = static_cast<std::size_t>(out.shape(0));
        std::uint8_t* data = out.mutable_data();
        std::size_t given = 0;
        int code = QUIB_OK;
        {
            py::gil_scoped_release release;
            while (given < n) {
                code = quib_decoder_row(decoder_.get(), data + given * stride, stride);
                if (code != QUIB_OK) break;
                ++given;
            }
        }
        if (code != QUIB_OK && code != QUIB_DONE)
            check(code, out[py::slice(0, static_cast<py::ssize_t>(given), 1)]);
        return given;
    }

    // The next packed row into row, which is (width + 7) / 8 bytes: True, or
    // False after the last row.
    bool row(py::array_t<std::uint8_t, py::array::c_style> row) {
        const std::size_t stride = quib_row_bytes(width_);
        if (static_cast<std::size_t>(row.size()) < stride)
            throw py::value_error("quib: the row buffer is too small");
        int code;
        {
            py::gil_scoped_release release;
            code = quib_decoder_row(decoder_.get(), row.mutable_data(), stride);
        }
        if (code == QUIB_DONE) return false;
        check(code, py::none());
        return true;
    }

    std::uint32_t rows() const { return quib_decoder_rows(decoder_.get()); }

  private:
    static int read(void* user, void* dst, std::size_t n, std::size_t* got) {
        auto* self = static_cast<Decoder*>(user);
        py::gil_scoped_acquire acquire;
        try {
            if (self->readInto_) {
                py::object view = py::reinterpret_steal<py::object>(PyMemoryView_FromMemory(
                    static_cast<char*>(dst), static_cast<py::ssize_t>(n), PyBUF_WRITE));
                py::object count = self->owner_.attr("readinto")(view);
                *got = count.is_none() ? 0 : count.cast<std::size_t>();
                if (*got > n) throw py::value_error("readinto gave more bytes than asked");
            } else {
                py::object data = self->owner_.attr("read")(n);
                char* bytes = nullptr;
                py::ssize_t size = 0;
                if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0)
                    throw py::error_already_set();
                if (static_cast<std::size_t>(size) > n)
                    throw py::value_error("read gave more bytes than asked");
                std::memcpy(dst, bytes, static_cast<std::size_t>(size));
                *got = static_cast<std::size_t>(size);
            }
            return 0;
        } catch (py::error_already_set& e) {
            self->readError_ = e.value();
        } catch (const std::exception& e) {
            self->readError_ = py::module_::import("builtins").attr("OSError")(e.what());
        }
        return 1;
    }

    void check(int code, py::object rows) {
        if (code == QUIB_OK || code == QUIB_DONE) return;
        if (readError_) {
            // The file object's own exception says more than QUIB_EIO.
            py::object error = std::move(*readError_);
            readError_.reset();
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
        std::string message = messageOr(quib_decoder_message(decoder_.get()), code);
        if (name_) message = *name_ + ": " + message;
        raiseCode(code, message, std::move(rows));
    }

    std::unique_ptr<quib_decoder, DecoderDeleter> decoder_;
    std::optional<std::string> name_;
    py::object owner_;
    std::optional<py::buffer_info> view_;
    bool readInto_ = false;
    std::optional<py::object> readError_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// An encode to a path, a binary file object (its write called as the file's
// bytes come), or to memory when the target is None, taking packed rows of
// pixel values (stride >= (width + 7) / 8) a block at a time, so that a caller
// holds only the rows in flight.
class Encoder {
  public:
    Encoder(std::uint32_t width, std::uint32_t height, bool whiteFirst, int order, int pairFlagWord,
            bool interpolate, py::object target)
        : encoder_(quib_encoder_new()), width_(width), height_(height), target_(target) {
        if (!encoder_) throw std::bad_alloc();
        quib_encoder* e = encoder_.get();
        check(quib_encoder_set_option(e, QUIB_OPT_WHITE_FIRST, whiteFirst ? 1 : 0));
        check(quib_encoder_set_option(e, QUIB_OPT_ORDER, order));
        check(quib_encoder_set_option(e, QUIB_OPT_PAIR_FLAG_WORD, pairFlagWord));
        check(quib_encoder_set_option(e, QUIB_OPT_INTERPOLATE, interpolate ? 1 : 0));
        int code;
        if (target.is_none()) {
            code = quib_encoder_set_memory(e);
        } else if (py::isinstance<py::str>(target)) {
            code = quib_encoder_set_path(e, target.cast<std::string>().c_str());
        } else if (py::hasattr(target, "write")) {
            code = quib_encoder_set_writer(e, &Encoder::write, this);
        } else {
            throw py::type_error("quib.encode: the target is not a path, a file object or None");
        }
        if (code == QUIB_OK) code = quib_encoder_begin(e, width, height);
        check(code);
    }

    // The next rows, from the top: a (n, stride) array.
    void rows(py::array_t<std::uint8_t, py::array::c_style> rows) {
        const std::size_t need = quib_row_bytes(width_);
        if (rows.ndim() != 2 || static_cast<std::size_t>(rows.shape(1)) < need)
            throw py::value_error("quib.encode: the rows are not (n, (width + 7) / 8)");
        take(rows.data(), static_cast<std::size_t>(rows.shape(0)),
             static_cast<std::size_t>(rows.shape(1)));
    }

    // n rows at data, stride bytes apart.
    void take(const std::uint8_t* data, std::size_t n, std::size_t stride) {
        if (n > height_ - quib_encoder_rows(encoder_.get()))
            throw py::value_error("quib.encode: more rows than the height");
        int code = QUIB_OK;
        {
            py::gil_scoped_release release;
            for (std::size_t y = 0; code == QUIB_OK && y < n; ++y)
                code = quib_encoder_row(encoder_.get(), data + y * stride, stride);
        }
        check(code);
    }

    // After the last row: the file's bytes for a memory output, else None.
    py::object finish() {
        if (quib_encoder_rows(encoder_.get()) != height_)
            throw py::value_error("quib.encode: fewer rows than the height");
        int code;
        {
            py::gil_scoped_release release;
            code = quib_encoder_finish(encoder_.get());
        }
        check(code);
        if (!target_.is_none()) return py::none();
        const void* bytes = nullptr;
        std::size_t size = 0;
        quib_encoder_memory(encoder_.get(), &bytes, &size);
        return py::bytes(static_cast<const char*>(bytes), size);
    }

  private:
    static int write(void* user, const void* src, std::size_t n) {
        auto* self = static_cast<Encoder*>(user);
        py::gil_scoped_acquire acquire;
        try {
            self->target_.attr("write")(py::memoryview::from_memory(src, n));
            return 0;
        } catch (py::error_already_set& e) {
            self->writeError_ = e.value();
        }
        return 1;
    }

    void check(int code) {
        if (code == QUIB_OK) return;
        if (writeError_) {
            // The file object's own exception says more than QUIB_EIO.
            py::object error = std::move(*writeError_);
            writeError_.reset();
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw py::error_already_set();
        }
        raiseCode(code, messageOr(quib_encoder_message(encoder_.get()), code), py::none());
    }

    std::unique_ptr<quib_encoder, EncoderDeleter> encoder_;
    std::uint32_t width_;
    std::uint32_t height_;
    py::object target_;
    std::optional<py::object> writeError_;
};

// Encodes height packed rows of pixel values, stride (width + 7) / 8, to the
// path, or to memory when path is None (the file's bytes are given back).
py::object encodePacked(py::array_t<std::uint8_t, py::array::c_style> rows, std::uint32_t width,
                        std::uint32_t height, bool whiteFirst, int order, int pairFlagWord,
                        bool interpolate, std::optional<std::string> path) {
    const std::size_t stride = quib_row_bytes(width);
    if (static_cast<std::size_t>(rows.size()) < stride * height)
        throw py::value_error("quib.encode: fewer packed bytes than the rows need");
    Encoder encoder(width, height, whiteFirst, order, pairFlagWord, interpolate,
                    path ? py::object(py::str(*path)) : py::object(py::none()));
    encoder.take(rows.data(), height, stride);
    return encoder.finish();
}

}  // namespace

PYBIND11_MODULE(_quib, m) {
    m.doc() = "The C API of libquib, bound for the quib package (use quib, not this module).";
    m.def(
        "version", [] { return std::string(quib_version()); },
        "The version of the libquib linked in.");
    m.def(
        "strerror", [](int code) { return std::string(quib_strerror(code)); },
        "The C API's name of a code.");
    m.attr("OK") = static_cast<int>(QUIB_OK);
    m.attr("ENOTQUIB") = static_cast<int>(QUIB_ENOTQUIB);
    m.attr("ETRUNCATED") = static_cast<int>(QUIB_ETRUNCATED);
    m.attr("ECORRUPT") = static_cast<int>(QUIB_ECORRUPT);
    m.attr("ESTOP") = static_cast<int>(QUIB_ESTOP);
    m.attr("ELIMITS") = static_cast<int>(QUIB_ELIMITS);
    m.attr("EINVAL") = static_cast<int>(QUIB_EINVAL);
    m.attr("ENOMEM") = static_cast<int>(QUIB_ENOMEM);
    m.attr("EIO") = static_cast<int>(QUIB_EIO);
    m.attr("ERUNTOOLONG") = static_cast<int>(QUIB_ERUNTOOLONG);

    py::class_<Decoder>(m, "Decoder", "One decode of one source, row by row or whole.")
        .def(py::init<py::object, std::uint32_t, std::uint32_t, std::uint64_t,
                      std::optional<std::string>>(),
             py::arg("source"), py::arg("max_width") = 0, py::arg("max_height") = 0,
             py::arg("max_pixels") = 0, py::arg("name") = py::none())
        .def("info", &Decoder::info,
             "Reads the header: (width, height, white_first, order, pair_flag_word).")
        .def("image", &Decoder::image, "Every remaining row, packed, as a uint8 array.")
        // noconvert: a converted array would be a copy, and the row would go
        // into the copy instead of the caller's buffer.
        .def("row", &Decoder::row, py::arg("out").noconvert(),
             "The next packed row into out: True, or False after the last row.")
        .def("read_rows", &Decoder::readRows, py::arg("out").noconvert(),
             "The next rows into out, (n, stride): how many, fewer than n after the last.")
        .def_property_readonly("rows", &Decoder::rows, "Rows given so far.");

    py::class_<Encoder>(m, "Encoder", "One encode, a block of packed rows at a time.")
        .def(py::init<std::uint32_t, std::uint32_t, bool, int, int, bool, py::object>(),
             py::arg("width"), py::arg("height"), py::arg("white_first"), py::arg("order"),
             py::arg("pair_flag_word"), py::arg("interpolate"), py::arg("target"))
        .def("rows", &Encoder::rows, py::arg("rows"), "The next rows, a (n, stride) array.")
        .def("finish", &Encoder::finish,
             "After the last row: the bytes of a memory output, else None.");

    m.def("encode_packed", &encodePacked, py::arg("rows"), py::arg("width"), py::arg("height"),
          py::arg("white_first"), py::arg("order"), py::arg("pair_flag_word"),
          py::arg("interpolate"), py::arg("path"),
          "Encodes packed rows of pixel values to path, or to bytes when path is None.");
}
