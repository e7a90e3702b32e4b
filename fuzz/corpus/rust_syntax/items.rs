//! crate docs
#![allow(dead_code)]
use std::collections::{HashMap, hash_map::Entry as E};
use crate::a::b::*;
pub mod inner { pub(crate) fn f<T: Clone + 'static>(x: &T) -> Option<T> where T: Default { Some(x.clone()) } }
/// A struct
#[derive(Debug, Clone)]
pub struct S<'a> { pub a: &'a str, b: Vec<u8> }
impl<'a> S<'a> { pub fn new() -> Self { inner::f(&1); Self { a: "x", b: vec![] } } }
pub trait T { type X; const C: u32 = 1; fn m(&self) -> Self::X; }
enum En { A, B(u32), C { x: i64 } }
macro_rules! m { ($x:expr) => { $x + 1 }; }
#[cfg(test)] mod tests { #[test] fn t() { assert_eq!(m!(1), 2); super::S::new(); } }
static X: &str = r#"raw "string""#;
extern "C" { fn ext(); }
async fn a() { let _ = b"bytes"; let c = 'c'; }
