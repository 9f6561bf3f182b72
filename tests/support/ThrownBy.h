#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace quillbrook::support {

// Runs `call`, which must throw a `Thrown`, and returns what it threw. Anything else thrown, or
// nothing, fails the test and goes on as an exception.
template <typename Thrown, typename Call> Thrown thrownBy(Call &&call)
{
    try {
        call();
    } catch (const Thrown &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::runtime_error("nothing thrown");
}

} // namespace quillbrook::support
