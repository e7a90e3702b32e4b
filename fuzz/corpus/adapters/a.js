const a = require("a");
class K { m() { return a(); } }
export default function f() {}
