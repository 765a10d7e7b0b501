#pragma once

// Encoding of a narrow input text, or the route of a wide one. Values above 2 are accepted:
// narrow conversions then give an empty text, wide-to-UTF-8 encodes directly.
enum class EncodeType : int { Gbk = 0, Gb2312 = 1, Utf8 = 2 };
