package main

import (
	"fmt"
)

type T struct{ A int }

func (t *T) M() error { return nil }

func main() { fmt.Println("x") }
