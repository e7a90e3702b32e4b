fn (
 struct { impl