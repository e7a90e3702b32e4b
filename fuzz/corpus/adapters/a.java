package a.b;
import java.util.List;
public class A extends B implements C {
  public void m(List<String> x) { n(); }
  interface I {}
}
