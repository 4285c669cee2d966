"""help() on the package tells what each public class, function, method and property does."""

import inspect
import re

import ovelund_3mf

# nanobind puts a callable's signature (or several) at the top of its __doc__.
SIGNATURE = re.compile(r"^(\w+)?\(.*\)( -> .*)?$|^def |^@overload|^Overloaded function")


def text_of(doc):
    """A docstring without the signature lines nanobind writes."""
    lines = (doc or "").strip().splitlines()
    return "\n".join(line for line in lines if not SIGNATURE.match(line.strip())).strip()


def public_members():
    """(name, object) of every public class, function, method and property."""
    for name in ovelund_3mf.__all__:
        obj = getattr(ovelund_3mf, name)
        yield name, obj
        if not inspect.isclass(obj):
            continue
        for attr, member in vars(obj).items():
            if attr.startswith("_") and attr != "__init__":
                continue
            if attr == "__init__" and getattr(obj, "_is_protocol", False):
                continue  # a Protocol is never made
            if isinstance(member, type) or type(member) is obj:
                continue  # a nested enum (listed by its own name) or an enum value
            yield f"{name}.{attr}", member


def test_every_public_name_has_a_docstring():
    missing = [name for name, obj in public_members() if not text_of(getattr(obj, "__doc__", None))]
    assert missing == []


def test_the_check_reads_past_signatures():
    assert text_of("write(self, data: bytes) -> int") == ""
    assert text_of("(self) -> float") == ""
    assert text_of("f(x: int) -> int\n\nDoubles x.") == "Doubles x."
