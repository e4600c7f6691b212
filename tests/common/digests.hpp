#pragma once

// SHA-256 test values the unit and end-to-end tests compare with.

namespace pl904_check {

// Of zero bytes.
inline constexpr char kEmptyDigest[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Of the three bytes "abc".
inline constexpr char kAbcDigest[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}  // namespace pl904_check
