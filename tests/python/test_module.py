"""The module object: start-up, attribute order, exception classes and enumerations."""

import ctypes

import pytest

import _ovelund_3mf as o3

REGISTRATION_ORDER = [
    "InputError", "IOError", "Unit", "ObjectType", "Vec3f", "IndexTriangle",
    "TriangleProperty", "Color", "Transform", "BBox", "ValidationResult", "Mesh",
    "BaseMaterial", "BaseMaterialGroup", "ColorGroup", "Metadata", "XmlNamespace", "Component",
    "Object", "BuildItem", "Thumbnail", "CustomPart", "CustomRelationship",
    "CustomContentType", "ProductionConfig", "Document", "WatermarkAnchor",
    "WatermarkConfig", "WatermarkResult", "WatermarkFitWarning", "WatermarkFit", "fit_watermark",
    "watermark_shortfall", "ThumbnailView", "ThumbnailOptions", "render_thumbnail",
    "SlicerColors", "WriteOptions", "DocumentBuilder",
    "write_to_buffer", "write_to_file", "detect_watermark", "detect_watermark_in_mesh",
    "has_l2_signature", "write_to_stream", "read", "merge_build", "watermark_package", "watermark_file",
]


def test_docstring():
    assert o3.__doc__ == "Python bindings for ovelund_3mf \u2014 lightweight 3MF file writer"


def test_attributes_are_registered_in_order():
    public = [name for name in vars(o3) if not name.startswith("__")]
    assert public == REGISTRATION_ORDER


def test_compression_is_registered_right_after_write_options():
    names = [n for n in vars(o3.WriteOptions) if not n.startswith("__")]
    assert names[0] == "Compression"
    assert o3.WriteOptions.Compression.__qualname__ == "WriteOptions.Compression"
    assert not hasattr(o3, "Compression")


def test_init_function_returns_a_module_definition():
    # Multi-phase initialisation: PyInit_ hands back a PyModuleDef, not a module.
    init = ctypes.PyDLL(o3.__file__).PyInit__ovelund_3mf
    init.restype = ctypes.c_void_p  # a borrowed reference: take a counted one below
    definition = ctypes.cast(init(), ctypes.py_object).value
    assert type(definition).__name__ == "moduledef"


@pytest.mark.parametrize(
    "cls, base",
    [(o3.InputError, ValueError), (o3.IOError, OSError)],
)
def test_exception_classes(cls, base):
    assert issubclass(cls, base)
    assert cls.__module__ == "_ovelund_3mf"
    assert cls is not OSError and cls is not IOError


def test_library_input_error_is_translated_with_its_message():
    with pytest.raises(o3.InputError) as info:
        o3.write_to_buffer(o3.Document())
    assert str(info.value) == "Document has no objects"


def test_library_io_error_is_translated(tmp_path, tetra_doc):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"x")
    with pytest.raises(o3.IOError) as info:
        o3.write_to_file(blocker / "sub" / "out.3mf", tetra_doc)
    assert str(info.value).startswith(f"Failed to create output directory {blocker / 'sub'}: ")
    assert isinstance(info.value, OSError)


@pytest.mark.parametrize(
    "enum, members",
    [
        (o3.Unit, {"Micron": 0, "Millimeter": 1, "Centimeter": 2, "Inch": 3, "Foot": 4, "Meter": 5}),
        (o3.ObjectType, {"Model": 0, "SolidSupport": 1, "Support": 2, "Surface": 3, "Other": 4}),
        (o3.WriteOptions.Compression, {"Store": 0, "Deflate": 1, "Auto": 2}),
        (o3.WatermarkAnchor, {"Index": 0, "Geometry": 1}),
        (o3.SlicerColors, {"Off": 0, "PrusaSlicer": 1}),
    ],
)
def test_enumerations(enum, members):
    import enum as std_enum

    assert issubclass(enum, std_enum.Enum)
    assert {m.name: m.value for m in enum} == members
    for member in enum:
        assert member != member.value
        assert not isinstance(member, int)


def test_enum_argument_accepts_member_or_member_value(tetra):
    builder = o3.DocumentBuilder()
    builder.set_unit(2)
    object_id = builder.add_mesh_object("a", tetra)
    builder.set_object_type(object_id, 3).add_build_item(object_id)
    doc = builder.build()
    assert doc.unit is o3.Unit.Centimeter
    assert doc.objects[0].type is o3.ObjectType.Surface
    opts = o3.WriteOptions()
    opts.compression = 0
    assert opts.compression is o3.WriteOptions.Compression.Store


@pytest.mark.parametrize("value", [9, -1, 1.0, "Millimeter", o3.ObjectType.Support])
def test_enum_argument_refuses_other_values(value):
    with pytest.raises(TypeError):
        o3.DocumentBuilder().set_unit(value)


def test_enum_property_refuses_member_of_other_enum():
    opts = o3.WriteOptions()
    with pytest.raises(TypeError):
        opts.compression = o3.Unit.Micron
    assert opts.compression is o3.WriteOptions.Compression.Auto
