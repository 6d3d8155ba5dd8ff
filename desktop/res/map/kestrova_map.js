// The map pages' script: the functions the program calls, drawn with Leaflet.
//
// Two layers of drawing. The current one holds what the program draws now:
// the live track of a playing recording (AddGLatLng_N) with the car's marker,
// and a drawn history path (DrawHisPath_N). ClearAll_N empties it and keeps
// its tracks, greyed, in the other layer; ClearAll_O empties the other layer.
//
// Every text from the program is used as text (textContent), never as markup.
// Tiles come from the page's tile service when the network answers; beneath
// them a drawn latitude/longitude grid, so the map works without network.
(function () {
  "use strict";

  var config = window.KestrovaMapConfig || {};
  var pageName = config.page || "map";

  // 1 x 1 transparent picture for tiles that do not load: the grid shows.
  var kEmptyTile = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  var kFollowZoom = 15;
  var kLiveStyle = {color: "#1565c0", weight: 4, opacity: 0.9};
  var kHistoryStyle = {color: "#c62828", weight: 4, opacity: 0.9};
  var kOtherStyle = {color: "#616161", weight: 3, opacity: 0.6, dashArray: "6 6"};

  var map = L.map("map", {
    crs: config.crs === "EPSG3395" ? L.CRS.EPSG3395 : L.CRS.EPSG3857,
    center: [20, 0],
    zoom: 2,
    worldCopyJump: false,
    attributionControl: true
  });
  map.attributionControl.setPrefix("");
  L.control.scale({imperial: false}).addTo(map);

  // ---- the grid beneath the tiles --------------------------------------------------------

  var grid = document.createElement("canvas");
  grid.className = "kestrova-grid";
  map.getContainer().insertBefore(grid, map.getContainer().firstChild);
  var kSteps = [30, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005, 0.0002, 0.0001];

  function gridStep(span) {
    for (var i = kSteps.length - 1; i >= 0; i--) {
      if (span / kSteps[i] <= 8) return kSteps[i];
    }
    return kSteps[0];
  }

  function degreeText(value, step, positive, negative) {
    var decimals = Math.max(0, Math.ceil(-Math.log10(step) - 1e-9));
    var hemisphere = value > 0 ? positive : value < 0 ? negative : "";
    return Math.abs(value).toFixed(decimals) + "\u00b0" + hemisphere;
  }

  // The boxes of the grid's labels last drawn, [x, y, width, height] in the
  // map's pixels (MapState reports them).
  var gridLabels = [];

  // The map's own controls (zoom buttons, scale, attribution) as boxes: no
  // label goes beneath them.
  function controlBoxes() {
    var boxes = [];
    var origin = map.getContainer().getBoundingClientRect();
    var controls = map.getContainer().querySelectorAll(".leaflet-control");
    for (var i = 0; i < controls.length; i++) {
      var r = controls[i].getBoundingClientRect();
      if (r.width > 0 && r.height > 0) boxes.push([r.left - origin.left, r.top - origin.top, r.width, r.height]);
    }
    return boxes;
  }

  function overlaps(a, b) {
    return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
  }

  function freeOf(box, boxes) {
    for (var i = 0; i < boxes.length; i++) {
      if (overlaps(box, boxes[i])) return false;
    }
    return true;
  }

  // The finest step of at most 8 lines whose lines lie at least room(step)
  // pixels apart over `pixels` for a span of `span` degrees.
  function stepWithRoom(span, pixels, room) {
    var i = kSteps.indexOf(gridStep(span));
    while (i > 0 && pixels * kSteps[i] / span < room(kSteps[i])) i--;
    return kSteps[i];
  }

  function drawGrid() {
    var size = map.getSize();
    if (grid.width !== size.x) grid.width = size.x;
    if (grid.height !== size.y) grid.height = size.y;
    var g = grid.getContext("2d");
    g.clearRect(0, 0, size.x, size.y);
    gridLabels = [];
    if (size.x <= 0 || size.y <= 0) return;
    var b = map.getBounds();
    var south = Math.max(-85, b.getSouth()), north = Math.min(85, b.getNorth());
    var west = b.getWest(), east = b.getEast();
    g.font = "10px sans-serif";
    var textHeight = 10;
    // Steps far enough apart for their labels: a longitude label's width
    // between two vertical lines, a line of text between two horizontal ones.
    var lngStep = stepWithRoom(east - west, size.x, function (step) {
      return g.measureText(degreeText(-123.456789, step, "E", "W")).width + 12;
    });
    var latStep = stepWithRoom(north - south, size.y, function () { return textHeight + 8; });
    g.strokeStyle = "rgba(60, 70, 90, 0.25)";
    g.fillStyle = "rgba(40, 50, 70, 0.75)";
    g.lineWidth = 1;
    var taken = controlBoxes();
    var lat, lng, p, text, box;
    // Longitudes along the top, each right of its line.
    for (lng = Math.ceil(west / lngStep) * lngStep; lng <= east; lng += lngStep) {
      p = map.latLngToContainerPoint([south, lng]);
      var x = Math.round(p.x) + 0.5;
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, size.y);
      g.stroke();
      text = degreeText(((lng + 540) % 360) - 180, lngStep, "E", "W");
      box = [x + 3, 2, g.measureText(text).width, textHeight + 2];
      if (box[0] + box[2] <= size.x && freeOf(box, taken)) {
        g.fillText(text, box[0], 12);
        taken.push(box);
        gridLabels.push(box);
      }
    }
    // Latitudes along the left, each above its line, below the longitudes'
    // row; a label that would lie beneath a control moves right of it.
    for (lat = Math.ceil(south / latStep) * latStep; lat <= north; lat += latStep) {
      p = map.latLngToContainerPoint([lat, west]);
      var y = Math.round(p.y) + 0.5;
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(size.x, y);
      g.stroke();
      text = degreeText(lat, latStep, "N", "S");
      box = [4, y - 3 - textHeight, g.measureText(text).width, textHeight + 2];
      if (box[1] < textHeight + 4) continue;
      for (var tries = 0; tries < taken.length && !freeOf(box, taken); tries++) {
        for (var i = 0; i < taken.length; i++) {
          if (overlaps(box, taken[i])) box[0] = Math.max(box[0], taken[i][0] + taken[i][2] + 4);
        }
      }
      if (box[0] + box[2] <= size.x && freeOf(box, taken)) {
        g.fillText(text, box[0], y - 3);
        taken.push(box);
        gridLabels.push(box);
      }
    }
  }
  map.on("move zoomend viewreset resize", drawGrid);
  drawGrid();

  // ---- tiles --------------------------------------------------------------------------------

  var tiles = {state: "none", loaded: 0, failed: 0};
  function startTiles() {
    if (!config.tiles) return;
    tiles.state = "loading";
    var layer = L.tileLayer(config.tiles, {
      attribution: config.attribution || "",
      subdomains: config.subdomains || "abc",
      maxZoom: config.maxZoom || 18,
      errorTileUrl: kEmptyTile
    });
    layer.on("tileload", function (e) {
      if (e.tile && e.tile.src === kEmptyTile) return;  // a failed tile, replaced
      tiles.loaded++;
      tiles.state = "online";
    });
    layer.on("tileerror", function () {
      tiles.failed++;
      if (tiles.loaded === 0) tiles.state = "offline";
    });
    layer.addTo(map);
  }
  // After the page has loaded, so that a network that does not answer never
  // holds the page's load up.
  if (document.readyState === "complete") startTiles();
  else window.addEventListener("load", startTiles);

  // ---- positions ------------------------------------------------------------------------

  var kNumber = /^[+-]?\d+(\.\d+)?$/;
  // A position from the program's decimal-degree texts (fixed width, so
  // possibly with leading blanks); null for anything else.
  function parsePosition(latText, lngText) {
    var la = String(latText === undefined ? "" : latText).trim();
    var lo = String(lngText === undefined ? "" : lngText).trim();
    if (!kNumber.test(la) || !kNumber.test(lo)) return null;
    var lat = parseFloat(la), lng = parseFloat(lo);
    if (lat < -90 || lat > 90 || lng < -180 || lng > 180) return null;
    return L.latLng(lat, lng);
  }

  function two(n) {
    return (n < 10 ? "0" : "") + n;
  }
  // Decimal seconds since 1970 as a UTC date and time; other text as it is.
  function timeText(text) {
    var t = String(text === undefined ? "" : text).trim();
    if (!/^\d{1,11}$/.test(t)) return t;
    var d = new Date(parseInt(t, 10) * 1000);
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()) + " " +
        two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + ":" + two(d.getUTCSeconds());
  }

  // ---- the layers ---------------------------------------------------------------------------

  var other = L.layerGroup().addTo(map);
  var otherTracks = 0;
  var current = L.layerGroup().addTo(map);
  var live = null;     // {line, marker, label, points, carId, time}
  var history = null;  // {line, start, end, points, ended}

  function makeLabel() {
    var label = document.createElement("span");
    label.className = "kestrova-label";
    return label;
  }

  function addLive(carId, time, position) {
    if (!live) {
      live = {points: [], label: makeLabel(), carId: "", time: ""};
      live.line = L.polyline([], kLiveStyle).addTo(current);
      live.marker = L.circleMarker(position, {
        radius: 7, color: "#ffffff", weight: 2, fillColor: "#d32f2f", fillOpacity: 1
      }).addTo(current);
      live.marker.bindTooltip(live.label, {permanent: true, direction: "top", offset: [0, -8]});
    }
    live.points.push(position);
    live.line.addLatLng(position);
    live.marker.setLatLng(position);
    live.carId = String(carId === undefined ? "" : carId);
    live.time = timeText(time);
    live.label.textContent = live.carId + "  " + live.time;
    live.marker.getTooltip().update();
    // The view follows the car.
    if (live.points.length === 1) map.setView(position, Math.max(map.getZoom(), kFollowZoom), {animate: false});
    else map.panTo(position, {animate: false});
  }

  function endPoint(position, colour) {
    return L.circleMarker(position, {radius: 6, color: "#ffffff", weight: 2, fillColor: colour, fillOpacity: 1});
  }

  function addHistory(position, kind) {
    if (!history) {
      history = {points: [], ended: false, start: null, end: null};
      history.line = L.polyline([], kHistoryStyle).addTo(current);
    }
    if (position) {
      var last = history.points[history.points.length - 1];
      // The end call repeats the last point's texts.
      var repeat = kind === "end" && last && last.equals(position);
      if (!repeat) {
        history.points.push(position);
        history.line.addLatLng(position);
        if (history.points.length === 1) {
          history.start = endPoint(position, "#2e7d32").addTo(current);
          map.setView(position, Math.max(map.getZoom(), kFollowZoom), {animate: false});
        }
      }
    }
    if (kind !== "end") return;
    history.ended = true;
    if (history.points.length === 0) return;
    var lastPoint = history.points[history.points.length - 1];
    if (history.end) history.end.setLatLng(lastPoint);
    else history.end = endPoint(lastPoint, "#c62828").addTo(current);
    map.fitBounds(history.line.getBounds(), {padding: [24, 24], maxZoom: 17, animate: false});
  }

  function keepAsOther(points) {
    if (!points || points.length === 0) return;
    L.polyline(points, kOtherStyle).addTo(other);
    otherTracks++;
  }

  // ---- the functions the program calls ------------------------------------------------------

  window.AddGLatLng_N = function (carId, time, latitude, longitude) {
    var position = parsePosition(latitude, longitude);
    if (!position) return false;
    addLive(carId, time, position);
    return true;
  };

  window.DrawHisPath_N = function (latitude, longitude, kind) {
    var k = String(kind === undefined ? "" : kind);
    if (k !== "start" && k !== "end") return false;
    addHistory(parsePosition(latitude, longitude), k);
    return true;
  };

  window.ClearAll_N = function () {
    if (live) keepAsOther(live.points);
    if (history) keepAsOther(history.points);
    current.clearLayers();
    live = null;
    history = null;
    return true;
  };

  window.ClearAll_O = function () {
    other.clearLayers();
    otherTracks = 0;
    return true;
  };

  // What the page shows, as JSON text: for the program's checks and tests.
  window.MapState = function () {
    var view = map.getBounds();
    var state = {
      page: pageName,
      tiles: tiles.state,
      zoom: map.getZoom(),
      center: [map.getCenter().lat, map.getCenter().lng],
      live: {points: 0, marker: null, label: ""},
      history: {points: 0, ended: false, inView: false, last: null},
      otherTracks: otherTracks,
      grid: {labels: gridLabels, controls: controlBoxes()}
    };
    if (live) {
      var m = live.marker.getLatLng();
      state.live = {points: live.points.length, marker: [m.lat, m.lng], label: live.label.textContent,
                    inView: view.contains(m)};
    }
    if (history) {
      var last = history.points[history.points.length - 1];
      state.history = {points: history.points.length, ended: history.ended,
                       inView: history.points.length > 0 && view.contains(history.line.getBounds()),
                       last: last ? [last.lat, last.lng] : null};
    }
    return JSON.stringify(state);
  };

  // A click in the page gives the keyboard to the page's window.
  document.addEventListener("mousedown", function () {
    window.location.href = "app:GetFocus&";
  }, true);
})();
