import { x } from "./x";
export interface I { a: number }
export class C implements I { a = 1; m(): void { x(); } }
export function f<T>(t: T): T { return t; }
