	(ns a.b (:require [c.d :as d]))
(defn f [x] (d/g x))
(defmacro m [& body] `(do ~@body))
