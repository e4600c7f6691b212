#pragma once

// Values that the unit and end-to-end tests compare with or run under.

namespace pl904_test {

// SHA-256 of zero bytes.
inline constexpr char kEmptyDigest[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of the three bytes "abc".
inline constexpr char kAbcDigest[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A user and group that own nothing on the test machine.
inline constexpr int kOtherUid = 12345;
inline constexpr int kOtherGid = 12345;

}  // namespace pl904_test
