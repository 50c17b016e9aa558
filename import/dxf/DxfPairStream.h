#pragma once
// The DXF text handed to dxflib a line at a time, so that the drawing sees each group code and
// value pair just before dxflib reads it: hatches and the kinds dxflib hands over in part or not
// at all are read from their pairs in file order, between dxflib's own callbacks. A pair the sink
// reads alone (a hatch's boundary) is not handed to dxflib, which would hold all of it until the
// entity ends.
#include <cstddef>
#include <exception>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

class DxfPairStream : public std::streambuf {
public:
    // True when dxflib need not see the pair.
    using Sink = std::function<bool(int code, std::string_view value)>;
    DxfPairStream(std::string text, Sink sink) : text_(std::move(text)), sink_(std::move(sink)) {}
    // What the sink threw, thrown again once dxflib has finished: thrown through dxflib, it would
    // leak the line buffers dxflib holds while it reads.
    void RethrowFailure() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }

protected:
    int_type underflow() override;
    // dxflib rewinds the stream before it reads: only the start and the current place are found.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Where the line from `from` ends, its line end included.
    size_t LineEnd(size_t from) const;
    std::string text_;
    Sink sink_;
    size_t next_ = 0;
    bool valueLine_ = false;
    int code_ = 0;
    std::exception_ptr failure_;
};
