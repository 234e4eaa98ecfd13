#pragma once

namespace rawformat::bit_stream {

// Which of a sample's bits enters the stream first, and so which bit of each
// byte the stream fills first: bit 7 for msb_first, bit 0 for lsb_first.
enum class bit_order { msb_first, lsb_first };

}  // namespace rawformat::bit_stream
