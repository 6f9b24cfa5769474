#pragma once
// Binds `var` to the value of `expr`, a std::expected. When it holds an error instead, the
// function returns `on_error(error)`: `std::unexpected` passes it on, a callable may answer it.
#define DECODE(var, expr, on_error)                                    \
  auto var##_decoded = (expr);                                         \
  if (!var##_decoded) return on_error(std::move(var##_decoded).error()); \
  auto var = std::move(*var##_decoded)
