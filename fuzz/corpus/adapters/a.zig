const std = @import("std");
pub fn main() void {}
const S = struct { a: u32 };
test "t" {}
